#pragma once
// Reading a command's arguments. The bridge checks them against the command's
// argument list before the handler runs, so a handler reads them without
// checking again.
#include <cstdint>
#include <string>

#include "base/json.h"

namespace orvane {

// The value of a checked argument.
std::string arg_string(const Json& args, const char* key);
std::uint32_t arg_u32(const Json& args, const char* key);

}  // namespace orvane
