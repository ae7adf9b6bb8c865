/*
 * Keeps the session in two places: the token in the platform credential store and the profile in
 * profile.json under the data folder. read_token and store_token wrap the store and turn its
 * errors into UserError; end_session and clear_session remove both parts without throwing. The
 * flag core.session_ended is set by end_session and cleared by store_token and sign_out. It
 * decides whether a missing token reads as an expired session or as a sign-out. load_profile,
 * session_validate and sign_out build on these.
 */
#include "auth/session.h"

#include <filesystem>

#include "api/api.h"
#include "auth/link_response.h"
#include "base/user_error.h"
#include "platform/credentials.h"
#include "platform/files.h"

namespace orvane {

namespace {

using platform::CredentialError;

UserError keychain_unavailable(const std::string& text) {
    return UserError(ErrorCode::keychain, "The system keychain is unavailable: " + text);
}

platform::CredentialStore& store(Core& core) {
    // A missing store is reported the same way as one that cannot be opened.
    if (!core.platform.credentials) throw keychain_unavailable("no credential store is configured");
    return *core.platform.credentials;
}

std::filesystem::path profile_path(const Core& core) { return data_dir(core.config) / "profile.json"; }

}  // namespace

std::string read_token(Core& core) {
    std::optional<std::string> token;
    try {
        token = store(core).get(kTokenService, kTokenAccount);
    } catch (const CredentialError& e) {
        throw keychain_unavailable(e.what());
    }
    if (!token) throw UserError(core.session_ended ? ErrorCode::session_expired : ErrorCode::signed_out);
    return *token;
}

void store_token(Core& core, const std::string& token) {
    try {
        store(core).set(kTokenService, kTokenAccount, token);
    } catch (const CredentialError& e) {
        // Only an open failure counts as an unavailable keychain; any other failure says the
        // session could not be saved.
        if (e.kind == CredentialError::Kind::open) throw keychain_unavailable(e.what());
        throw UserError(ErrorCode::keychain, std::string("Couldn't save your session: ") + e.what());
    }
    // The flag clears only once the token is stored, so a failed sign-in keeps reporting an
    // expired session.
    core.session_ended = false;
}

transfer::Session transfer_session(Core& core) {
    // Both lambdas hold core by reference, so the Core must outlive the Session.
    return {[&core] { return read_token(core); }, [&core] { end_session(core); }};
}

void end_session(Core& core) noexcept {
    // The flag is set before the token is removed. A concurrent read_token that finds no token
    // then already reports session_expired, not signed_out.
    core.session_ended = true;
    clear_session(core);
}

void clear_session(Core& core) noexcept {
    try {
        if (core.platform.credentials) core.platform.credentials->remove(kTokenService, kTokenAccount);
    } catch (...) {
        // An entry that is gone or a store that cannot be opened leaves nothing to end.
    }
    try {
        std::error_code ec;
        // The error_code form keeps a missing file from throwing. The try covers profile_path,
        // whose data_dir throws when the folder is unknown.
        std::filesystem::remove(profile_path(core), ec);
    } catch (...) {
        // The data folder is unknown: there is no profile.json to remove.
    }
}

std::optional<Profile> load_profile(Core& core) {
    auto path = profile_path(core);
    std::error_code ec;
    auto st = std::filesystem::status(path, ec);
    // A missing file, or a status call that fails, means no session, and the store is not
    // consulted.
    if (ec || !std::filesystem::exists(st)) return std::nullopt;
    try {
        // Any UserError removes profile.json here, a keychain that cannot be opened as well as a
        // missing token.
        read_token(core);
    } catch (const UserError&) {
        // A profile without a token is not a session.
        std::filesystem::remove(path, ec);
        return std::nullopt;
    }
    std::string text = read_file(path, kSmallRecordMax);
    try {
        return json::read_text<Profile>(text);
    } catch (const json::Error& e) {
        // A malformed profile is reported as a data error rather than treated as signed out.
        throw data_error(e.what());
    }
}

void save_profile(Core& core, const Profile& profile, bool create_data_dir) {
    auto path = profile_path(core);
    std::string text;
    try {
        text = json::pretty(json::write(profile));
    } catch (const json::Error& e) {
        throw data_error(e.what());
    }
    // link_poll passes true at sign-in. session_validate passes false because the profile it
    // refreshes already sits in that folder.
    if (create_data_dir) create_dirs(path.parent_path());
    write_file_atomic(path, text);
}

std::optional<Profile> session_validate(Core& core) {
    auto stored = load_profile(core);
    if (!stored) return std::nullopt;
    // load_profile has just found a token, yet this read can still throw if the token vanished in
    // between.
    std::string token = read_token(core);

    LinkResponse answer;
    try {
        auto response = api_post(core.config, "api/link.php", token, Json{{"action", "session"}});
        // Only the website's own refusal of the token ends the session, not
        // an answer from wherever a redirect led without it.
        if (response.status() == 401 && response.sent_bearer()) {
            end_session(core);
            return std::nullopt;
        }
        // Any other status outside 2xx, including a 401 sent without the bearer, keeps the stored
        // profile unchanged.
        if (response.status() < 200 || response.status() > 299) return stored;
        answer = read_json_body<LinkResponse>(response);
    } catch (const http::Error&) {
        // Offline, or an answer that cannot be read: the launcher stays signed in.
        return stored;
    }

    // Fields missing from the answer keep their stored values, and account_id is never taken from
    // the answer.
    Profile fresh = *stored;
    if (answer.username) fresh.username = *answer.username;
    if (answer.email) fresh.email = answer.email;
    if (answer.profile_picture_url) fresh.profile_picture_url = answer.profile_picture_url;
    if (answer.preferred_language) fresh.preferred_language = answer.preferred_language;
    // If this write throws, the fresh profile is not returned.
    save_profile(core, fresh, /*create_data_dir=*/false);
    return fresh;
}

void sign_out(Core& core) noexcept {
    std::optional<std::string> token;
    try {
        token = read_token(core);
    } catch (...) {
    }
    if (token) {
        try {
            // The answer is awaited and then ignored, whatever it is.
            auto response = api_post(core.config, "api/link.php", *token, Json{{"action", "sign_out"}});
            // Reading up to kApiAnswerLimit waits for the reply to finish before the local session
            // is cleared.
            response.read_all(kApiAnswerLimit);
        } catch (...) {
        }
    }
    clear_session(core);
    // Reset after clearing, so later reads of the missing token say signed_out rather than
    // session_expired.
    core.session_ended = false;
}

}  // namespace orvane
