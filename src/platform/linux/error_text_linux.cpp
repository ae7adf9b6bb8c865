/*
 * Returns the standard library's generic-category message for an errno value.
 */
#include "platform/error_text.h"

#include <system_error>

namespace orvane::platform {

std::string error_text(int code) { return std::error_code(code, std::generic_category()).message(); }

}  // namespace orvane::platform
