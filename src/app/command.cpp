/*
 * Reads already checked arguments out of the JSON object by key, and builds the std::logic_error
 * that refuses a command whose function does not match its argument list.
 */
#include "app/command.h"

namespace orvane {

// at throws for a missing key and read throws json::Error for a wrong type; after check_args
// neither is expected.
std::string arg_string(const Json& args, const char* key) { return json::read<std::string>(args.at(key)); }
std::uint32_t arg_u32(const Json& args, const char* key) { return json::read<std::uint32_t>(args.at(key)); }

namespace command_detail {

void refuse(const char* name, const std::string& why) {
    throw std::logic_error(std::string("command ") + name + ": " + why);
}

}  // namespace command_detail

}  // namespace orvane
