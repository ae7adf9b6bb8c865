// /control/...: switches that tests and demos use to steer the service. They
// take and answer JSON; the dev service listens on loopback only.
#include "devservice/routes.h"

namespace orvane::devservice {

namespace {

using Handler = std::function<Json(State&, const Json&)>;

// Keys left out keep Fault's defaults, or delay 0 ms, drop and no_date false and times -1; a
// non-string body is stored as its serialized JSON, so {"body": {"a":1}} gives the text {"a":1}.
Fault fault_from(const Json& j) {
    Fault f;
    if (j.contains("status")) f.status = j["status"].get<int>();
    if (j.contains("body")) f.body = j["body"].is_string() ? j["body"].get<std::string>() : j["body"].dump();
    // Passing the current field as the fallback keeps Fault's own default content type when the
    // key is absent.
    f.content_type = j.value("content_type", f.content_type);
    if (j.contains("headers"))
        for (auto& [k, v] : j["headers"].items()) f.headers.emplace_back(k, v.get<std::string>());
    f.delay = std::chrono::milliseconds(j.value("delay_ms", 0));
    f.drop = j.value("drop", false);
    f.no_date = j.value("no_date", false);
    f.times = j.value("times", -1);
    return f;
}

// Lists each link in the order state.links() returns them, with the expiry as RFC 3339 text and
// the state as its name.
Json links_json(State& state) {
    Json out = Json::array();
    for (const auto& l : state.links())
        out.push_back(Json{{"user_code", l.user_code},
                           {"device_token", l.device_token},
                           {"expires_at", rfc3339(l.expires_at)},
                           {"state", to_string(l.state)}});
    return out;
}

// A function-local static is built once, on first use, and is shared by every request; the keys
// are the path after /control/.
const std::map<std::string, Handler>& handlers() {
    static const std::map<std::string, Handler> table = {
        // {"path": "/api/link.php", "status": 500, "body": ..., "headers": {...},
        //  "delay_ms": 0, "drop": false, "no_date": false, "times": -1}
        {"fault", [](State& s, const Json& j) {
             s.set_fault(j.at("path").get<std::string>(), fault_from(j));
             return Json{{"ok", true}};
         }},
        {"faults/clear", [](State& s, const Json&) {
             s.clear_faults();
             return Json{{"ok", true}};
         }},
        // {"code": "ABC123" | "device_token": ..., "state": "approve"|"cancel"|"expire"|"block"|...}
        {"link", [](State& s, const Json& j) {
             // An explicit code wins over a device token; a token that matches no link leaves code
             // empty, and ok reports whatever set_link_state returns for that.
             std::string code = j.value("code", "");
             if (code.empty() && j.contains("device_token"))
                 if (auto l = s.link_by_device(j["device_token"].get<std::string>())) code = l->user_code;
             auto st = link_state_from(j.at("state").get<std::string>());
             // An unknown state name reaches add_control as an exception and is answered with 400
             // and this message.
             if (!st) throw std::invalid_argument("unknown state");
             return Json{{"ok", s.set_link_state(code, *st)}};
         }},
        {"links", [](State& s, const Json&) { return links_json(s); }},
        {"legal", [](State& s, const Json& j) {
             s.set_legal_pending(j.at("required").get<bool>());
             return Json{{"ok", true}};
         }},
        // {"token": "..."} revokes one session, {} all of them.
        {"revoke", [](State& s, const Json& j) {
             if (j.contains("token")) s.revoke(j["token"].get<std::string>());
             else s.revoke_all();
             return Json{{"ok", true}};
         }},
        {"sessions", [](State& s, const Json&) { return Json(s.sessions()); }},
        {"account", [](State& s, const Json& j) {
             Account a = s.account();
             // Starting from the current account, a JSON null clears an optional field and an
             // absent key leaves it alone; username can be replaced but not cleared.
             auto opt = [&](const char* k, std::optional<std::string>& field) {
                 if (!j.contains(k)) return;
                 field = j[k].is_null() ? std::nullopt : std::optional<std::string>(j[k].get<std::string>());
             };
             if (j.contains("username")) a.username = j["username"].get<std::string>();
             opt("email", a.email);
             opt("profile_picture_url", a.profile_picture_url);
             opt("preferred_language", a.preferred_language);
             s.set_account(a);
             return account_json(a);
         }},
        // {"offset_seconds": N}: the service's clock runs N seconds off the system's.
        {"clock", [](State& s, const Json& j) {
             // A missing or zero offset removes the override; otherwise the lambda captures the
             // offset by value, so -3600 puts the service an hour behind.
             auto offset = std::chrono::seconds(j.value("offset_seconds", 0));
             if (offset.count() == 0) s.set_clock(nullptr);
             else s.set_clock([offset] { return Clock::now() + offset; });
             return Json{{"ok", true}};
         }},
        {"link_lifetime", [](State& s, const Json& j) {
             s.set_link_lifetime(std::chrono::seconds(j.at("seconds").get<int>()));
             return Json{{"ok", true}};
         }},
        {"requests", [](State& s, const Json&) {
             Json out = Json::array();
             for (const auto& r : s.requests()) {
                 Json h = Json::object();
                 // Headers fold into one object, so a repeated name keeps only its last value.
                 for (const auto& [k, v] : r.headers) h[k] = v;
                 out.push_back(Json{{"method", r.method}, {"path", r.path}, {"headers", h}, {"body", r.body}});
             }
             return out;
         }},
        {"requests/clear", [](State& s, const Json&) {
             s.clear_requests();
             return Json{{"ok", true}};
         }},
    };
    return table;
}

}  // namespace

void add_control(httplib::Server& server, State& state) {
    // One handler serves GET and POST; .+ spans slashes, so POST /control/faults/clear finds
    // "faults/clear".
    auto route = [&state](const httplib::Request& req, httplib::Response& res) {
        std::string name = req.matches[1];
        auto it = handlers().find(name);
        // Unknown names are answered with 404 before the body is parsed.
        if (it == handlers().end()) return reply_json(res, 404, Json{{"error", "no such control: " + name}});
        try {
            // An empty body counts as {}; malformed JSON or any exception from a handler becomes a
            // 400 carrying its message.
            Json args = req.body.empty() ? Json::object() : Json::parse(req.body);
            reply_json(res, 200, it->second(state, args));
        } catch (const std::exception& e) {
            reply_json(res, 400, Json{{"error", e.what()}});
        }
    };
    server.Post(R"(/control/(.+))", route);
    server.Get(R"(/control/(.+))", route);
}

}  // namespace orvane::devservice
