#pragma once
// The one failure type of every command: a stable code and a sentence for the user.
#include <iosfwd>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

#include "base/json.h"

namespace orvane {

// Every code a command can fail with. Its text (the name as written here) is
// what the interface sees and stored records keep; kErrorTable holds both.
enum class ErrorCode {
    already_running,
    bad_build,
    bad_response,
    bad_update,
    browser,
    busy,
    cancelled,
    corrupted,
    delta_unsupported,
    download_failed,
    game_running,
    games_failed,
    games_unavailable,
    install_failed,
    internal,
    invalid,
    io,
    keychain,
    launch_failed,
    legal_acceptance_required,
    link_blocked,
    link_cancelled,
    link_expired,
    link_failed,
    missing_files,
    network,
    no_space,
    no_update,
    not_available,
    not_installed,
    open_failed,
    rate_limited,
    session_expired,
    signed_out,
    verify_unavailable,
};

// The code's text on the wire.
std::string_view code_text(ErrorCode code);
// The sentence a failure of this code carries unless the case says more;
// empty where every case words its own.
std::string_view standard_message(ErrorCode code);
std::ostream& operator<<(std::ostream& out, ErrorCode code);

class UserError : public std::exception {
public:
    // With the code's standard message (which it must have).
    explicit UserError(ErrorCode code);
    UserError(ErrorCode code, std::string message) : code_(code), message_(std::move(message)) {}

    ErrorCode code() const { return code_; }
    std::string_view code_text() const { return orvane::code_text(code_); }
    const std::string& message() const { return message_; }
    const char* what() const noexcept override { return message_.c_str(); }

    // {"code": ..., "message": ...}, in this order.
    Json to_json() const;

    friend bool operator==(const UserError& a, const UserError& b) {
        return a.code_ == b.code_ && a.message_ == b.message_;
    }

private:
    ErrorCode code_;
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
