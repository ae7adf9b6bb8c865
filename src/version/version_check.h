#pragma once
// Whether this launcher may run: the service names the version it wants, and
// any other version than ours must be replaced before the interface opens.
#include <map>
#include <string>

#include "base/json.h"
#include "core/core.h"
#include "version/installer.h"

namespace orvane {

// The version endpoint's answer.
struct RequiredVersion {
    Json latest_version;                        // any JSON value, normally a string
    std::map<std::string, Installer> downloads;  // platform -> installer
};

namespace json {
template <>
struct Record<RequiredVersion> {
    static constexpr auto fields() {
        return std::tuple{required("latest_version", &RequiredVersion::latest_version),
                          defaulted("downloads", &RequiredVersion::downloads)};
    }
};
}  // namespace json

// A string gives its content; any other value its compact JSON text.
std::string version_text(const Json& latest_version);

// {"status":"allowed"} or {"status":"update_required","latest_version":...,"can_update":...}.
// Leaves the installer offer for this platform (or none) in PendingUpdate.
// Every failure is "network" with the one offline message.
Json version_check(Core& core);

}  // namespace orvane
