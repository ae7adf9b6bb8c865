// api/link.php: the device-link sign-in and the session actions.
#include "devservice/routes.h"

namespace orvane::devservice {

namespace {

void handle(State& state, const httplib::Request& req, httplib::Response& res) {
    Json body;
    try {
        body = Json::parse(req.body);
    } catch (const std::exception&) {
        return reply_json(res, 400, Json{{"success", false}, {"message", "The request is not valid JSON."}});
    }
    // A non-string action, like a missing one, is refused before any action runs.
    if (!body.is_object() || !body.contains("action") || !body["action"].is_string())
        return reply_json(res, 400, Json{{"success", false}, {"message", "The request names no action."}});
    const std::string action = body["action"].get<std::string>();

    if (action == "create") {
        LinkCode c = state.create_link();
        return reply_json(res, 200,
                          Json{{"success", true},
                               {"status", "pending"},
                               {"user_code", c.user_code},
                               {"device_token", c.device_token},
                               {"expires_at", rfc3339(c.expires_at)}});
    }
    if (action == "status") {
        // The device token must be a string; the status code and body both come from state.poll
        // unchanged.
        if (!body.contains("device_token") || !body["device_token"].is_string())
            return reply_json(res, 400, Json{{"success", false}, {"message", "The request names no device."}});
        auto [status, answer] = state.poll(body["device_token"].get<std::string>());
        return reply_json(res, status, answer);
    }
    if (action == "session") {
        auto token = bearer_token(req);
        auto account = token ? state.session(*token) : std::nullopt;
        if (!account) return reply_json(res, 401, Json{{"success", false}, {"message", "Your session has ended."}});
        Json j{{"success", true}, {"status", "active"}};
        Json fields = account_json(*account);
        // account_json's fields go in after success and status, so a key of the same name would
        // replace them.
        for (auto& [k, v] : fields.items()) j[k] = v;
        return reply_json(res, 200, j);
    }
    if (action == "sign_out") {
        // Without a token nothing is revoked, and the answer is 200 all the same.
        if (auto token = bearer_token(req)) state.revoke(*token);
        return reply_json(res, 200, Json{{"success", true}, {"message", "Signed out."}});
    }
    // Any other action string lands here.
    reply_json(res, 400, Json{{"success", false}, {"message", "Unknown action."}});
}

}  // namespace

void add_link_api(httplib::Server& server, State& state) {
    post(server, state, "/api/link.php",
         [&state](const httplib::Request& req, httplib::Response& res) { handle(state, req, res); });
}

}  // namespace orvane::devservice
