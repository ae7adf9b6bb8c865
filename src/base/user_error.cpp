#include "base/user_error.h"

#include <system_error>

namespace orvane {

Json UserError::to_json() const {
    Json j = Json::object();
    j["code"] = code_;
    j["message"] = message_;
    return j;
}

UserError io_error(std::string_view text) {
    return UserError("io", "A file operation failed: " + std::string(text));
}

UserError data_error(std::string_view text) {
    return UserError("io", "A local data file is damaged: " + std::string(text));
}

UserError internal_error(std::string_view text) { return UserError("internal", std::string(text)); }

std::string system_text(const std::error_code& ec) { return ec.message(); }

}  // namespace orvane
