#pragma once
// The one failure type of every command: a stable code and a sentence for the user.
#include <stdexcept>
#include <string>
#include <string_view>

#include "base/json.h"

namespace orvane {

class UserError : public std::exception {
public:
    UserError(std::string_view code, std::string message) : code_(code), message_(std::move(message)) {}

    const std::string& code() const { return code_; }
    const std::string& message() const { return message_; }
    const char* what() const noexcept override { return message_.c_str(); }

    // {"code": ..., "message": ...}, in this order.
    Json to_json() const;

    friend bool operator==(const UserError& a, const UserError& b) {
        return a.code_ == b.code_ && a.message_ == b.message_;
    }

private:
    std::string code_;
    std::string message_;
};

// A file system failure: "io", "A file operation failed: " + the system's text.
UserError io_error(std::string_view text);
// A local JSON file could not be read or written: "io", "A local data file is damaged: " + text.
UserError data_error(std::string_view text);
// Anything else: "internal" with the failure's own text.
UserError internal_error(std::string_view text);

// The system's text of an error code, without the decorations some libraries add.
std::string system_text(const std::error_code& ec);

}  // namespace orvane
