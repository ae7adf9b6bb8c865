// api/app/games.php (action "list"), the games' pages on the website, and the
// switches of the game shelf:
//
//   POST /control/games/offer      {"version": "1.1"[, "slug": "ember-trail"]} -> {"ok": bool}
//   POST /control/games/describe   {"slug": ..., "name": ..., "tagline": ..., "artwork": false} -> {"ok": bool}
//                                  (each key but slug optional: long names, games without artwork)
//   GET  /control/games/archives   [{slug, version, path, size, sha256, executable}]
//   POST /control/archives/fault   {"slug": ..., "status": 403, "ignore_range": true, "rate": 65536,
//                                   "cut_after": 1000, "extra_bytes": 10, "times": 1,
//                                   "downloads_only": false}
//   POST /control/archives/clear   every archive switch off
//   GET  /control/archives/downloads, POST /control/archives/downloads/clear
//
// The listing's own failures (404, 500 with success false, an HTML page...)
// come from the generic switch: POST /control/fault {"path": "/api/app/games.php", ...};
// 428 from POST /control/legal {"required": true}.
#include "devservice/games_catalogue.h"
#include "devservice/routes.h"

namespace orvane::devservice {

void add_archive_routes(httplib::Server& server, State& state);

namespace {

void list_games(State& state, const httplib::Request& req, httplib::Response& res) {
    Json body;
    try {
        body = Json::parse(req.body);
    } catch (const std::exception&) {
        return reply_json(res, 400, Json{{"success", false}, {"message", "The request is not valid JSON."}});
    }
    // The is_object test comes first because nlohmann's value() throws on a non-object; the action
    // is checked before the session, so a body with a wrong action gets 400 even without a token.
    if (!body.is_object() || body.value("action", Json()) != "list")
        return reply_json(res, 400, Json{{"success", false}, {"message", "Unknown action."}});
    auto token = bearer_token(req);
    // A missing bearer token and an unknown one end the same way, in the 401 below.
    auto account = token ? state.session(*token) : std::nullopt;
    if (!account) return reply_json(res, 401, Json{{"success", false}, {"message", "Your session has ended."}});
    // The terms check runs only after a session is found, so a caller without a session sees 401
    // and never 428.
    if (account->legal_pending)
        return reply_json(res, 428, Json{{"success", false}, {"message", "Accept the updated terms first."}});
    // Any string is taken as the platform; a number, null or a missing key is a 400.
    const Json platform = body.value("platform", Json());
    if (!platform.is_string())
        return reply_json(res, 400, Json{{"success", false}, {"message", "The request names no platform."}});
    Catalogue& games = state.games();
    // The catalogue's own base is passed, so artwork links are absolute once set_base has run;
    // with an empty base they stay as "/art/..." paths.
    reply_json(res, 200, games.listing(platform.get<std::string>(), games.base()));
}

Json archive_json(const ArchiveInfo& a) {
    return Json{{"slug", a.slug},   {"version", a.version}, {"path", a.path},
                {"size", a.size},   {"sha256", a.sha256},   {"executable", a.executable}};
}

Json download_json(const DownloadRecord& d) {
    return Json{{"slug", d.slug},         {"version", d.version},   {"range", d.range},      {"status", d.status},
                {"sent", d.sent},         {"finished", d.finished}, {"complete", d.complete}};
}

// A wrong type under any key throws, and control turns that into a 400; keys not read here keep
// the struct's defaults.
ArchiveFault archive_fault_from(const Json& j) {
    ArchiveFault f;
    if (j.contains("status")) f.status = j["status"].get<int>();
    f.ignore_range = j.value("ignore_range", false);
    f.rate = j.value("rate", std::uint64_t{0});
    if (j.contains("cut_after")) f.cut_after = j["cut_after"].get<std::uint64_t>();
    if (j.contains("stall_after")) f.stall_after = j["stall_after"].get<std::uint64_t>();
    f.stall_head = j.value("stall_head", false);
    f.extra_bytes = j.value("extra_bytes", std::uint64_t{0});
    // Only a positive count is counted down in take_fault; 0 and -1 both leave the switch on until
    // cleared.
    f.times = j.value("times", -1);
    f.downloads_only = j.value("downloads_only", false);
    return f;
}

// Runs a control action on the JSON body; a bad body is a 400.
void control(httplib::Server& server, const std::string& path, std::function<Json(const Json&)> action) {
    // One handler is built and registered under both methods; the action is captured by value, so
    // each route keeps its own copy.
    auto handler = [action](const httplib::Request& req, httplib::Response& res) {
        try {
            // An empty body becomes an empty object, so routes that need no arguments can be
            // called bare; a required key read with at() then throws and becomes a 400.
            Json args = req.body.empty() ? Json::object() : Json::parse(req.body);
            reply_json(res, 200, action(args));
        } catch (const std::exception& e) {
            // This catches JSON parse errors, missing keys and wrong types alike, and sends what()
            // back.
            reply_json(res, 400, Json{{"error", e.what()}});
        }
    };
    server.Post(path, handler);
    server.Get(path, handler);
}

}  // namespace

void add_games(httplib::Server& server, State& state) {
    post(server, state, "/api/app/games.php",
         [&state](const httplib::Request& req, httplib::Response& res) { list_games(state, req, res); });
    add_archive_routes(server, state);
    get(server, state, R"(/games/([a-z0-9_-]{1,40}))", [&state](const httplib::Request& req, httplib::Response& res) {
        // The game page always asks for the Linux listing, so build data is present for offered
        // games; only name, description and cover are used.
        Json listing = state.games().listing("linux", state.games().base());
        // The route's pattern only admits slugs of 1 to 40 lowercase letters, digits, '_' or '-';
        // the listing is then scanned for that slug.
        for (const auto& g : listing["games"]) {
            if (g["slug"] != req.matches[1].str()) continue;
            std::string name = g["name"].get<std::string>();
            std::string body = "<p>" + html_escape(g["description"].get<std::string>()) + "</p>";
            // cover_url is null for a game described with artwork off, and the page then has no
            // image.
            if (g["cover_url"].is_string())
                body += "<p><img alt=\"\" width=\"300\" src=\"" + html_escape(g["cover_url"].get<std::string>()) +
                        "\"></p>";
            res.set_content(html_page(name, body), "text/html");
            return;
        }
        res.status = 404;
        res.set_content(html_page("Not found", "<p>There is no such game.</p>"), "text/html");
    });

    // state.games() throws std::logic_error when no catalogue is set, so one must be installed
    // before add_games runs; the lambdas keep a reference to it.
    Catalogue& games = state.games();
    control(server, "/control/games/offer", [&games](const Json& j) {
        std::optional<std::string> slug;
        // Without a slug, offer() switches every game that has the version.
        if (j.contains("slug")) slug = j["slug"].get<std::string>();
        // ok is false when no game, or not the named one, has that version.
        return Json{{"ok", games.offer(j.at("version").get<std::string>(), slug)}};
    });
    control(server, "/control/games/describe", [&games](const Json& j) {
        // A key that is absent gives nullopt, and describe() leaves that field as it is.
        auto text = [&j](const char* key) {
            return j.contains(key) ? std::optional<std::string>(j[key].get<std::string>()) : std::nullopt;
        };
        std::optional<bool> artwork;
        if (j.contains("artwork")) artwork = j["artwork"].get<bool>();
        return Json{{"ok", games.describe(j.at("slug").get<std::string>(), text("name"), text("tagline"), artwork)}};
    });
    control(server, "/control/games/archives", [&games](const Json&) {
        Json out = Json::array();
        // Games in listing order, each one's versions in std::map order (so "1.0" before "1.1").
        for (const auto& a : games.archives()) out.push_back(archive_json(a));
        return out;
    });
    control(server, "/control/archives/fault", [&games](const Json& j) {
        // The new switch replaces any earlier one for the slug as a whole; the slug is not checked
        // against the games.
        games.set_fault(j.at("slug").get<std::string>(), archive_fault_from(j));
        return Json{{"ok", true}};
    });
    control(server, "/control/archives/clear", [&games](const Json&) {
        games.clear_faults();
        return Json{{"ok", true}};
    });
    control(server, "/control/archives/downloads", [&games](const Json&) {
        Json out = Json::array();
        for (const auto& d : games.downloads()) out.push_back(download_json(d));
        return out;
    });
    control(server, "/control/archives/downloads/clear", [&games](const Json&) {
        games.clear_downloads();
        return Json{{"ok", true}};
    });
}

}  // namespace orvane::devservice
