#include "api/api.h"

#include "base/url.h"

namespace orvane {

http::Response api_post(const AppConfig& config, std::string_view path, const std::optional<std::string>& token,
                        const Json& body) {
    http::Request r;
    r.method = "POST";
    r.url = join_website_path(config.website, path);
    r.headers = {{"Accept", "application/json"}, {"Content-Type", "application/json"}};
    try {
        r.body = json::compact(body);
    } catch (const json::Error& e) {
        // Our own request bodies are built from valid text; a failure here is a bug.
        throw internal_error(e.what());
    }
    r.timeout = config.api_timeout;
    r.bearer = token;
    return http::send(r, http::Settings::from(config));
}

UserError map_transport_error(const http::Error& error) {
    if (error.kind == http::Error::Kind::decode)
        return UserError(ErrorCode::bad_response);
    return UserError(ErrorCode::network);
}

}  // namespace orvane
