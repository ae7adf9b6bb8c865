#include "app/command.h"

namespace orvane::command_detail {

void refuse(const char* name, const std::string& why) {
    throw std::logic_error(std::string("command ") + name + ": " + why);
}

}  // namespace orvane::command_detail
