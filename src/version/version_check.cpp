/*
 * Fetches the version the service wants, compares its text with this build's own version and
 * leaves an installer offer for this platform in the pending update under its mutex, or clears it.
 * A transport error or a non-2xx status becomes the one offline error.
 */
#include "version/version_check.h"

#include "api/api.h"
#include "api/http.h"
#include "base/identity.h"
#include "base/url.h"
#include "platform/system_names.h"

namespace orvane {

namespace {

UserError offline() {
    return UserError(ErrorCode::network, "An Internet connection is required. Check your connection and try again.");
}

RequiredVersion fetch_required_version(const Core& core) {
    http::Request req;
    req.url = join_website_path(core.config.website, "api/apps/orvane-desktop/version.php");
    req.headers = {{"Accept", "application/json"}, {"Cache-Control", "no-cache"}};
    req.timeout = core.config.version_timeout;
    try {
        auto res = http::send(req, http::Settings::from(core.config));
        // A reachable server with a non-2xx status is reported the same way as no connection.
        if (res.status() < 200 || res.status() > 299) throw offline();
        return read_json_body<RequiredVersion>(res);
    } catch (const http::Error&) {
        throw offline();
    }
}

}  // namespace

// For example, the number 2 gives "2" and the string "1.4" gives 1.4 without quotes.
std::string version_text(const Json& v) { return v.is_string() ? v.get<std::string>() : json::compact(v); }

Json version_check(Core& core) {
    const RequiredVersion required = fetch_required_version(core);
    const std::string latest = version_text(required.latest_version);
    Json result = Json::object();
    // Only exact text equality allows the launcher to run, so an older or a newer version both
    // require an update.
    if (latest == kVersion) {
        std::lock_guard lock(core.pending_update.mu);
        core.pending_update.offer.reset();
        result["status"] = "allowed";
        return result;
    }
    auto it = required.downloads.find(std::string(platform::kPlatform));
    const bool can_update = it != required.downloads.end();
    {
        std::lock_guard lock(core.pending_update.mu);
        // Without an entry for this platform the old offer is cleared, so an offer from an earlier
        // check is never installed.
        if (can_update) core.pending_update.offer = UpdateOffer{latest, it->second.url, it->second.sha256, it->second.size};
        else core.pending_update.offer.reset();
    }
    result["status"] = "update_required";
    result["latest_version"] = latest;
    result["can_update"] = can_update;
    return result;
}

}  // namespace orvane
