#pragma once
// Requests to the service's web API and the one rule that turns a failure of
// the HTTP client into what the user sees.
#include <optional>
#include <string>
#include <string_view>

#include "api/http.h"
#include "base/config.h"
#include "base/json.h"
#include "base/user_error.h"

namespace orvane {

// POSTs `body` (compact JSON) to the website base URL + "/" + `path` without its
// leading slashes, with `Accept: application/json`, the per-request limit
// `config.api_timeout` and, when given, the token as bearer. Returns once the
// status and headers are in; the HTTP status is never a failure here.
// Throws http::Error (transport).
http::Response api_post(const AppConfig& config, std::string_view path, const std::optional<std::string>& token,
                        const Json& body);

// "bad_response" for a body that is not the expected record, "network" for
// everything else.
UserError map_transport_error(const http::Error& error);

// The longest answer the web API is read for: far above any real one, and a
// bound on what a broken or hostile server can make the launcher hold.
inline constexpr std::size_t kApiAnswerLimit = 16 * 1024 * 1024;

// Reads the whole body and parses it strictly as T. Throws http::Error: a body
// that cannot be received is `transport`, one that is not a T (or is longer
// than kApiAnswerLimit, read no further) is `decode`.
template <class T>
T read_json_body(http::Response& response) {
    std::string text = response.read_all(kApiAnswerLimit);
    try {
        return json::read_text<T>(text);
    } catch (const json::Error& e) {
        throw http::Error(http::Error::Kind::decode, e.what());
    }
}

// The two fields every answer of the link and games endpoints shares. Absent
// means false and ""; null is a decoding failure.
struct Envelope {
    bool success = false;
    std::string message;
};

namespace json {
template <>
struct Record<Envelope> {
    static constexpr auto fields() {
        return std::tuple{defaulted("success", &Envelope::success), defaulted("message", &Envelope::message)};
    }
};
}  // namespace json

}  // namespace orvane
