/*
 * Serves two interface commands: app_info reports the build's version, platform and configured
 * website, and open_website resolves a path against that website and hands the resulting link to
 * the platform's opener.
 */
#include "app/app_commands.h"

#include "base/identity.h"
#include "base/url.h"
#include "base/user_error.h"
#include "platform/system_names.h"

namespace orvane {

Json app_info(const Core& core) {
    Json j = Json::object();
    j["version"] = std::string(kVersion);
    j["platform"] = std::string(platform::kPlatform);
    j["website"] = core.config.website;
    return j;
}

void open_website(Core& core, const std::string& path) {
    auto url = resolve_website_url(core.config.website, path);
    // A path that does not resolve and one whose link fails the website check are both refused
    // before the browser is involved.
    if (!url || !is_website_url(core.config.website, *url)) throw UserError(ErrorCode::invalid, "Invalid link.");
    try {
        core.platform.opener->open_url(*url);
    } catch (const std::exception& e) {
        throw UserError(ErrorCode::browser, e.what());
    }
}

}  // namespace orvane
