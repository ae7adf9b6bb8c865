/*
 * Runs the device-link exchange against one service endpoint. link_start posts a create action and
 * turns the answer into a code, token, expiry and page URL. link_open_browser checks a code's
 * shape and opens that page through the platform opener. link_poll posts a status action with the
 * device token and maps the answer to a tagged Json result or a UserError. Transport failures in
 * both posts go through map_transport_error.
 */
#include "auth/link.h"

#include <optional>

#include "api/api.h"
#include "auth/dates.h"
#include "auth/link_response.h"
#include "auth/session.h"
#include "base/url.h"
#include "base/user_error.h"

namespace orvane {

namespace {

constexpr const char* kLinkEndpoint = "api/link.php";

// A header value the service's clock can be read from: visible ASCII, blanks and tabs.
bool printable_header(const std::string& v) {
    // A control character other than tab, or any byte from 0x7f up, rejects the header; the expiry
    // then falls back to the full thirty minutes.
    for (unsigned char c : v)
        if (!(c == '\t' || (c >= 0x20 && c <= 0x7e))) return false;
    return true;
}

bool valid_user_code(const std::string& code) {
    // Exactly six ASCII letters or digits, so the code can go into the unescaped page URL as it
    // is.
    if (code.size() != 6) return false;
    for (unsigned char c : code)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
    return true;
}

}  // namespace

std::string link_page_url(const Core& core, const std::string& user_code) {
    return join_website_path(core.config.website, "link") + "?code=" + user_code;
}

LinkStartResult link_start(Core& core) {
    LinkResponse answer;
    long status = 0;
    std::optional<std::string> server_time;
    try {
        auto response =
            api_post(core.config, kLinkEndpoint, std::nullopt, Json{{"action", "create"}, {"service", "orvane"}});
        status = response.status();
        // A missing or unprintable Date leaves server_time empty, and link_expires_in then returns
        // 1800.
        if (auto date = response.header("Date"); date && printable_header(*date)) server_time = *date;
        answer = read_json_body<LinkResponse>(response);
    } catch (const http::Error& e) {
        throw map_transport_error(e);
    }
    // 429 is checked before success, so a throttled request reports rate limiting with the
    // service's message even when the other fields are missing.
    if (status == 429) throw UserError(ErrorCode::rate_limited, answer.message);
    // An answer missing the code, token or expiry counts as failed even when success is true.
    if (!answer.success || !answer.user_code || !answer.device_token || !answer.expires_at)
        throw UserError(ErrorCode::link_failed, answer.message.empty() ? "Unable to create a sign-in code." : answer.message);

    LinkStartResult out;
    out.user_code = *answer.user_code;
    out.device_token = *answer.device_token;
    out.expires_at = *answer.expires_at;
    out.expires_in = link_expires_in(out.expires_at, server_time ? std::optional<std::string_view>(*server_time)
                                                                 : std::nullopt);
    out.link_url = link_page_url(core, out.user_code);
    return out;
}

void link_open_browser(Core& core, const std::string& user_code) {
    // The shape is checked before the code goes unescaped into the URL.
    if (!valid_user_code(user_code)) throw UserError(ErrorCode::invalid, "Invalid sign-in code.");
    try {
        core.platform.opener->open_url(link_page_url(core, user_code));
    } catch (const std::exception& e) {
        // Any exception from the opener becomes a browser error carrying its text.
        throw UserError(ErrorCode::browser, std::string("Couldn't open your browser: ") + e.what());
    }
}

Json link_poll(Core& core, const std::string& device_token) {
    LinkResponse answer;
    long status = 0;
    try {
        auto response =
            api_post(core.config, kLinkEndpoint, std::nullopt,
                     Json{{"action", "status"}, {"device_token", device_token}});
        status = response.status();
        answer = read_json_body<LinkResponse>(response);
    } catch (const http::Error& e) {
        throw map_transport_error(e);
    }

    // Legal review is returned rather than thrown, with the website's legal-review page for the
    // interface. It is checked before the status field, so it wins over any state.
    if (status == 428 || answer.error == "legal_acceptance_required") {
        Json out = Json::object();
        out["status"] = "legal_review";
        out["message"] = answer.message;
        out["url"] = join_website_path(core.config.website, "legal-review");
        return out;
    }

    const std::string state = answer.status.value_or("");
    if (state == "cancelled") throw UserError(ErrorCode::link_cancelled);
    if (state == "approved" && answer.success) {
        // Approval without the account fields or the token is treated as a reused code. The token
        // is stored before the profile, so a failed store writes no profile.
        if (!answer.account_id || !answer.username || !answer.app_token)
            throw UserError(ErrorCode::link_failed, "This sign-in code was already used. Please start again.");
        store_token(core, *answer.app_token);
        Profile profile{*answer.account_id, *answer.username, answer.email, answer.profile_picture_url,
                        answer.preferred_language};
        save_profile(core, profile, /*create_data_dir=*/true);
        Json out = Json::object();
        out["status"] = "approved";
        out["profile"] = json::write(profile);
        return out;
    }
    // Pending counts only with success; otherwise it falls through to the generic failure below.
    if (state == "pending" && answer.success) return Json{{"status", "pending"}};
    if (state == "expired") throw UserError(ErrorCode::link_expired);
    if (state == "blocked") throw UserError(ErrorCode::link_blocked, answer.message);
    // Unknown states, and pending or approved answers without success, end here.
    throw UserError(ErrorCode::link_failed, answer.message.empty() ? "Sign-in failed. Please try again." : answer.message);
}

}  // namespace orvane
