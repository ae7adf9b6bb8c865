/*
 * Maps each ErrorCode to its wire text and standard sentence through a constant table whose row
 * index equals the code's value, so a lookup is one array access. A compile-time check ties the
 * table to the enum. UserError built from a code alone takes that code's standard sentence. The
 * helper functions build "io" and "internal" errors with their own wording, and to_json writes the
 * code's text and the message.
 */
#include "base/user_error.h"

#include <array>
#include <cassert>
#include <ostream>
#include <system_error>

namespace orvane {
namespace {

// One row of kErrorTable: the code, its text on the wire, and its standard sentence.
struct ErrorKind {
    ErrorCode code;
    std::string_view text;
    // Empty where every case words its own sentence.
    std::string_view message;
};

// One row per code, in the enum's order.
constexpr std::array kErrorTable{
    ErrorKind{ErrorCode::already_running, "already_running", "This game is already running."},
    ErrorKind{ErrorCode::bad_build, "bad_build", "This build is misconfigured on Orvane."},
    ErrorKind{ErrorCode::bad_response, "bad_response", "Orvane sent an unexpected response. Please try again later."},
    ErrorKind{ErrorCode::bad_update, "bad_update", "This update is misconfigured on Orvane. Please try again later."},
    ErrorKind{ErrorCode::browser, "browser", ""},
    ErrorKind{ErrorCode::busy, "busy", ""},
    ErrorKind{ErrorCode::cancelled, "cancelled", "Download cancelled."},
    ErrorKind{ErrorCode::corrupted, "corrupted", ""},
    ErrorKind{ErrorCode::delta_unsupported, "delta_unsupported", ""},
    ErrorKind{ErrorCode::download_failed, "download_failed", ""},
    ErrorKind{ErrorCode::game_running, "game_running", "Close the game before uninstalling it."},
    ErrorKind{ErrorCode::games_failed, "games_failed", ""},
    ErrorKind{ErrorCode::games_unavailable, "games_unavailable", "The game library isn't available on Orvane yet."},
    ErrorKind{ErrorCode::install_failed, "install_failed", ""},
    ErrorKind{ErrorCode::internal, "internal", ""},
    ErrorKind{ErrorCode::invalid, "invalid", ""},
    ErrorKind{ErrorCode::io, "io", ""},
    ErrorKind{ErrorCode::keychain, "keychain", ""},
    ErrorKind{ErrorCode::launch_failed, "launch_failed", ""},
    ErrorKind{ErrorCode::legal_acceptance_required, "legal_acceptance_required", ""},
    ErrorKind{ErrorCode::link_blocked, "link_blocked", ""},
    ErrorKind{ErrorCode::link_cancelled, "link_cancelled", "Sign-in was cancelled on the website."},
    ErrorKind{ErrorCode::link_expired, "link_expired", "This sign-in code expired. Please start again."},
    ErrorKind{ErrorCode::link_failed, "link_failed", ""},
    ErrorKind{ErrorCode::missing_files, "missing_files", "Some game files are missing. Reinstall the game to fix it."},
    ErrorKind{ErrorCode::network, "network", "Can't reach Orvane. Check your internet connection and try again."},
    ErrorKind{ErrorCode::no_space, "no_space", ""},
    ErrorKind{ErrorCode::no_update, "no_update", "No update is available for this computer yet."},
    ErrorKind{ErrorCode::not_available, "not_available", ""},
    ErrorKind{ErrorCode::not_installed, "not_installed", "This game isn't installed."},
    ErrorKind{ErrorCode::open_failed, "open_failed", ""},
    ErrorKind{ErrorCode::rate_limited, "rate_limited", ""},
    ErrorKind{ErrorCode::session_expired, "session_expired", "Your session has expired. Please sign in again."},
    ErrorKind{ErrorCode::signed_out, "signed_out", "Sign in to continue."},
    ErrorKind{ErrorCode::verify_unavailable, "verify_unavailable",
              "This game's files can't be checked right now. Please try again later."},
};

// Checks at compile time that row i holds the code whose value is i, and that the last
// enumerator's value plus one equals the row count. A reordered, missing or extra row fails the
// build. For example, if the first two rows were swapped, row 0 would hold bad_build (value 1),
// and the check would return false.
constexpr bool table_follows_the_enum() {
    for (std::size_t i = 0; i < kErrorTable.size(); ++i)
        if (static_cast<std::size_t>(kErrorTable[i].code) != i) return false;
    return static_cast<std::size_t>(ErrorCode::verify_unavailable) + 1 == kErrorTable.size();
}
static_assert(table_follows_the_enum(), "kErrorTable has one row per ErrorCode, in order");

// The code is used as an index without a search, which the static_assert above makes correct for
// every enumerator.
const ErrorKind& kind_of(ErrorCode code) { return kErrorTable[static_cast<std::size_t>(code)]; }

}  // namespace

// These three functions all read the same table row, so a code's text and its sentence cannot
// disagree.
std::string_view code_text(ErrorCode code) { return kind_of(code).text; }
std::string_view standard_message(ErrorCode code) { return kind_of(code).message; }
std::ostream& operator<<(std::ostream& out, ErrorCode code) { return out << code_text(code); }

// The assert only runs in builds without NDEBUG. Without it, a code with an empty sentence, such
// as "io", produces an error with an empty message.
UserError::UserError(ErrorCode code) : code_(code), message_(standard_message(code)) {
    assert(!message_.empty() && "this code has no standard message: give one");
}

// Writes the "code" key first and then "message".
Json UserError::to_json() const {
    Json j = Json::object();
    j["code"] = std::string(code_text());
    j["message"] = message_;
    return j;
}

// io_error("No such file") yields code "io" with the message "A file operation failed: No such
// file".
UserError io_error(std::string_view text) {
    return UserError(ErrorCode::io, "A file operation failed: " + std::string(text));
}

// Shares the "io" code with io_error and differs only in the prefix of its sentence.
UserError data_error(std::string_view text) {
    return UserError(ErrorCode::io, "A local data file is damaged: " + std::string(text));
}

// The caller's text becomes the whole message, with no prefix.
UserError internal_error(std::string_view text) { return UserError(ErrorCode::internal, std::string(text)); }

// Returns the error_code's own message() unchanged.
std::string system_text(const std::error_code& ec) { return ec.message(); }

}  // namespace orvane
