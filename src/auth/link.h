#pragma once
// Device-link sign-in: the service hands out a short code, the user confirms
// it on the website, and a poll then collects the session. The back end keeps
// nothing between the calls; the device token travels through the interface.
#include <cstdint>
#include <string>

#include "base/json.h"
#include "core/core.h"

namespace orvane {

struct LinkStartResult {
    std::string user_code;
    std::string device_token;
    std::string expires_at;
    std::int64_t expires_in = 0;
    std::string link_url;
};

namespace json {
template <>
struct Record<LinkStartResult> {
    static constexpr auto fields() {
        using R = LinkStartResult;
        return std::tuple{required("user_code", &R::user_code), required("device_token", &R::device_token),
                          required("expires_at", &R::expires_at), required("expires_in", &R::expires_in),
                          required("link_url", &R::link_url)};
    }
};
}  // namespace json

// Asks the service for a new code. Throws UserError.
LinkStartResult link_start(Core& core);
// Opens the website's link page for `user_code` (six ASCII letters or digits).
// Throws UserError "invalid" or "browser".
void link_open_browser(Core& core, const std::string& user_code);
// Asks for the code's state; on approval stores the session. Returns the
// tagged result ({"status": "pending" | "approved" | "legal_review", ...}).
// Throws UserError.
Json link_poll(Core& core, const std::string& device_token);

// The website's link page for a code: base + "/link?code=" + code, unescaped.
std::string link_page_url(const Core& core, const std::string& user_code);

}  // namespace orvane
