#pragma once
// Links that come from the service or the interface are completed against the
// website base URL the way a browser resolves a link, and only links on the
// website's own origin are trusted with the session or opened as its pages.
#include <optional>
#include <string>
#include <string_view>

namespace orvane {

// Resolves `reference` against `base` (an absolute URL). Nothing when the text
// cannot be resolved.
std::optional<std::string> resolve_website_url(std::string_view base, std::string_view reference);

// True when `url` is an absolute http(s) URL whose scheme, host and port (the
// scheme's default when none is written) equal those of `base`.
bool is_website_url(std::string_view base, std::string_view url);

// base + "/" + path without its leading slashes (API endpoints).
std::string join_website_path(std::string_view base, std::string_view path);

}  // namespace orvane
