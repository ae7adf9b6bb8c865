/*
 * Reads a named argument from the argument object and converts it with json::read.
 */
#include "base/args.h"

namespace orvane {

std::string arg_string(const Json& args, const char* key) { return json::read<std::string>(args.at(key)); }
std::uint32_t arg_u32(const Json& args, const char* key) { return json::read<std::uint32_t>(args.at(key)); }

}  // namespace orvane
