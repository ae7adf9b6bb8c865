/*
 * Defines a catalogue game and the build it offers as plain data. Each type gets a json::Record
 * specialisation whose fields() tuple pairs every JSON key with the member it fills. The key
 * matches the member's name. A key is marked required or optional, and each optional key fills a
 * std::optional member, so its absence leaves that member empty.
 */
#pragma once
// A catalogue entry and the build it offers for this platform.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"

namespace orvane {

struct Build {
    std::string version;       // compared for equality only
    std::string download_url;  // absolute, or relative to the website
    // Optional: a listing may omit the download's size.
    std::optional<std::uint64_t> size;
    std::optional<std::string> sha256;
    std::string executable;  // relative path inside the game folder, '/' or '\'
};

struct Game {
    std::string slug;
    std::string name;
    std::optional<std::string> tagline;
    std::optional<std::string> description;
    std::optional<std::string> cover_url;
    std::optional<std::string> hero_url;
    std::optional<std::string> page_url;
    std::optional<std::string> age_rating;
    std::optional<std::vector<std::string>> platforms;
    // Empty when the game is listed without a build for this platform. catalogue_build then
    // returns none.
    std::optional<Build> build;
};

namespace json {
template <>
struct Record<Build> {
    static constexpr auto fields() {
        // Version, download_url and executable are required, while size and sha256 are optional.
        return std::tuple{required("version", &Build::version), required("download_url", &Build::download_url),
                          optional("size", &Build::size), optional("sha256", &Build::sha256),
                          required("executable", &Build::executable)};
    }
};
template <>
struct Record<Game> {
    static constexpr auto fields() {
        // Only slug and name are required. Every other Game member is optional, including the
        // nested Build.
        return std::tuple{required("slug", &Game::slug),           required("name", &Game::name),
                          optional("tagline", &Game::tagline),     optional("description", &Game::description),
                          optional("cover_url", &Game::cover_url), optional("hero_url", &Game::hero_url),
                          optional("page_url", &Game::page_url),   optional("age_rating", &Game::age_rating),
                          optional("platforms", &Game::platforms), optional("build", &Game::build)};
    }
};
}  // namespace json

}  // namespace orvane
