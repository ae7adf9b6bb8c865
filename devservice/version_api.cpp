// api/apps/orvane-desktop/version.php, the launcher installer's download, and
// their switches under /control/version/:
//
//   POST /control/version/publish {"version": "1.1.0", "installer": true}
//        names a new version; with an installer (the default) offers the sample
//        installer program for "linux"; answers what version.php now answers
//   POST /control/version/fault   {"status": 500, "body": "...", "wrong_sha256": true,
//        "size_offset": 1, "origin": "http://localhost:PORT", "installer_status": 404}
//        every key optional; replaces the previous switches
//   POST /control/version/reset   back to "1.0.9", no installer, no switches
#include <cstdio>

#include "devservice/routes.h"

namespace orvane::devservice {

namespace {

const char* kInstallerPrefix = "/launcher/";

std::string installer_name(const std::string& version) { return "OrvaneDesktop_v" + version; }

// A version is control input: keep whatever it holds inside one path segment.
std::string percent_encode(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                           c == '-' || c == '_';
        if (plain) {
            out += static_cast<char>(c);
        } else {
            char buf[4];
            std::snprintf(buf, sizeof buf, "%%%02X", c);
            out += buf;
        }
    }
    return out;
}

// What version.php answers without a status or body switch.
Json version_body(const LauncherRelease& release, const LauncherFault& fault) {
    Json body = Json::object();
    body["latest_version"] = release.version;
    if (!release.installer) return body;
    const auto size = static_cast<std::int64_t>(release.installer->size()) + fault.size_offset;
    Json installer = Json::object();
    installer["url"] = fault.origin + kInstallerPrefix + percent_encode(installer_name(release.version));
    // A well-formed digest of other bytes: only the download can notice it.
    installer["sha256"] = fault.wrong_sha256 ? std::string(64, 'a') : release.sha256;
    installer["size"] = size;
    body["downloads"] = Json{{"linux", installer}};
    return body;
}

LauncherFault fault_from(const Json& j) {
    LauncherFault f;
    if (j.contains("status")) f.status = j["status"].get<int>();
    if (j.contains("body")) f.body = j["body"].is_string() ? j["body"].get<std::string>() : j["body"].dump();
    f.wrong_sha256 = j.value("wrong_sha256", false);
    f.size_offset = j.value("size_offset", std::int64_t{0});
    f.origin = j.value("origin", std::string());
    if (j.contains("installer_status")) f.installer_status = j["installer_status"].get<int>();
    return f;
}

void control(httplib::Server& server, const std::string& name, std::function<Json(const Json&)> act) {
    server.Post("/control/version/" + name, [act](const httplib::Request& req, httplib::Response& res) {
        try {
            reply_json(res, 200, act(req.body.empty() ? Json::object() : Json::parse(req.body)));
        } catch (const std::exception& e) {
            reply_json(res, 400, Json{{"error", e.what()}});
        }
    });
}

}  // namespace

void add_version(httplib::Server& server, State& state) {
    get(server, state, "/api/apps/orvane-desktop/version.php", [&state](const httplib::Request&, httplib::Response& res) {
        const LauncherFault fault = state.launcher_fault();
        if (fault.status || fault.body) {
            res.status = fault.status.value_or(200);
            res.set_content(fault.body.value_or(""), "application/json");
            return;
        }
        reply_json(res, 200, version_body(state.launcher_release(), fault));
    });

    get(server, state, std::string(kInstallerPrefix) + "(.+)", [&state](const httplib::Request& req, httplib::Response& res) {
        const LauncherRelease release = state.launcher_release();
        if (!release.installer || req.matches[1] != installer_name(release.version)) {
            reply_json(res, 404, Json{{"error", "no such installer"}});
            return;
        }
        if (auto status = state.launcher_fault().installer_status) {
            res.status = *status;
            return;
        }
        res.set_content(*release.installer, "application/octet-stream");
    });

    control(server, "publish", [&state](const Json& j) {
        state.publish_launcher(j.at("version").get<std::string>(), j.value("installer", true));
        return version_body(state.launcher_release(), state.launcher_fault());
    });
    control(server, "fault", [&state](const Json& j) {
        state.set_launcher_fault(fault_from(j));
        return Json{{"ok", true}};
    });
    control(server, "reset", [&state](const Json&) {
        state.reset_launcher();
        return Json{{"ok", true}};
    });
}

}  // namespace orvane::devservice
