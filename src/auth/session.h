#pragma once
// The session: the token the service issued at sign-in, kept only in the
// system's credential store, and the account's profile in profile.json. A
// session exists when both exist.
#include <cstdint>
#include <optional>
#include <string>

#include "api/transfer.h"
#include "base/json.h"
#include "core/core.h"

namespace orvane {

struct Profile {
    std::int64_t account_id = 0;
    std::string username;
    std::optional<std::string> email;
    std::optional<std::string> profile_picture_url;
    std::optional<std::string> preferred_language;

    friend bool operator==(const Profile&, const Profile&) = default;
};

namespace json {
template <>
struct Record<Profile> {
    static constexpr bool array_form = true;
    static constexpr auto fields() {
        return std::tuple{required("account_id", &Profile::account_id), required("username", &Profile::username),
                          optional("email", &Profile::email),
                          optional("profile_picture_url", &Profile::profile_picture_url),
                          optional("preferred_language", &Profile::preferred_language)};
    }
};
}  // namespace json

// The credential entry of the session token.
inline constexpr const char* kTokenService = "com.orvane.launcher";
inline constexpr const char* kTokenAccount = "app_token";

// The stored token. Throws UserError "keychain" when the store cannot be opened
// or read, and when there is none "session_expired" if the service ended the
// session (end_session), else "signed_out".
std::string read_token(Core& core);
// Stores or replaces the token (a sign-in). Throws UserError "keychain".
void store_token(Core& core, const std::string& token);
// Local sign-out: deletes the token and profile.json; never fails.
void clear_session(Core& core) noexcept;
// The service no longer knows the session (it answered 401): clears it as
// clear_session does, and until the next sign-in or sign-out every call that
// needs it says that the session expired. Calls run side by side, and only the
// first to meet the 401 finds the token; the others must not report that
// nobody signed in. Never fails.
void end_session(Core& core) noexcept;

// The session as game transfers use it: the stored token (read only for the
// website's own origin) and end_session when the website refuses it.
transfer::Session transfer_session(Core& core);

// The stored profile, or nothing when there is no session (a profile without a
// readable token is removed). Throws UserError "internal" or "io".
std::optional<Profile> load_profile(Core& core);
// Writes profile.json whole (through a temporary file renamed over it, so a
// failed write keeps the earlier profile), creating the data folder first
// when asked.
// Throws UserError "internal" or "io".
void save_profile(Core& core, const Profile& profile, bool create_data_dir);

// Asks the service whether the session still holds and refreshes the profile
// from its answer. An unreachable service keeps the stored profile; a 401 ends
// the session. Throws UserError "internal" or "io".
std::optional<Profile> session_validate(Core& core);
// Tells the service (when a token exists) and ends the session locally. Never fails.
void sign_out(Core& core) noexcept;

}  // namespace orvane
