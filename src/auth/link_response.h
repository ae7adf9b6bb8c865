/*
 * Declares the one answer shape that link.cpp and session.cpp read from the link endpoint's
 * create, status and session actions, and binds it to JSON keys of the same names. Which optional
 * fields are present depends on the action, and each caller checks the ones it needs.
 */
#pragma once
// The answer of every action of api/link.php.
#include <cstdint>
#include <optional>
#include <string>

#include "base/json.h"

namespace orvane {

// success starts false and message empty. Every other field is optional, so a missing value can be
// told apart from an empty one.
struct LinkResponse {
    bool success = false;
    std::string message;
    std::optional<std::string> error;
    std::optional<std::string> status;
    std::optional<std::string> user_code;
    std::optional<std::string> device_token;
    std::optional<std::string> expires_at;
    std::optional<std::string> app_token;
    std::optional<std::int64_t> account_id;
    std::optional<std::string> username;
    std::optional<std::string> email;
    std::optional<std::string> profile_picture_url;
    std::optional<std::string> preferred_language;
};

namespace json {
template <>
struct Record<LinkResponse> {
    static constexpr auto fields() {
        using R = LinkResponse;
        // Each entry pairs a JSON key with the member it fills; the keys match the member names
        // one for one.
        return std::tuple{defaulted("success", &R::success),
                          defaulted("message", &R::message),
                          optional("error", &R::error),
                          optional("status", &R::status),
                          optional("user_code", &R::user_code),
                          optional("device_token", &R::device_token),
                          optional("expires_at", &R::expires_at),
                          optional("app_token", &R::app_token),
                          optional("account_id", &R::account_id),
                          optional("username", &R::username),
                          optional("email", &R::email),
                          optional("profile_picture_url", &R::profile_picture_url),
                          optional("preferred_language", &R::preferred_language)};
    }
};
}  // namespace json

}  // namespace orvane
