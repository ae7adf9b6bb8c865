/*
 * Resolves links against a base URL as a browser would, using libcurl's URL API, and compares
 * origins. resolve_website_url cleans the reference (browser_trim, then backslashes_to_slashes),
 * parses the base, clears its fragment, lets libcurl resolve the reference, then lowers the host
 * and drops a default port. is_website_url compares scheme, host and port through origin_of;
 * join_website_path only joins strings.
 */
#include "base/url.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>

namespace orvane {

namespace {

struct UrlDeleter {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

// Holds a string allocated by curl_url_get and frees it with curl_free on scope exit.
struct CurlString {
    char* p = nullptr;
    ~CurlString() { curl_free(p); }
};

std::optional<std::string> get_part(CURLU* u, CURLUPart part, unsigned flags = 0) {
    CurlString s;
    // A failed call and an absent part both give nothing.
    if (curl_url_get(u, part, &s.p, flags) != CURLUE_OK || !s.p) return std::nullopt;
    return std::string(s.p);
}

// A browser drops leading and trailing C0 controls and spaces and every tab and
// newline inside a link before it resolves it.
std::string browser_trim(std::string_view in) {
    // Any byte up to 0x20 counts: C0 controls and space.
    auto is_c0_or_space = [](unsigned char c) { return c <= 0x20; };
    std::size_t b = 0, e = in.size();
    while (b < e && is_c0_or_space(in[b])) ++b;
    while (e > b && is_c0_or_space(in[e - 1])) --e;
    std::string out;
    out.reserve(e - b);
    for (std::size_t i = b; i < e; ++i)
        if (in[i] != '\t' && in[i] != '\n' && in[i] != '\r') out.push_back(in[i]);
    return out;
}

// True when backslashes may be rewritten: no colon, a separator before the first colon, or scheme
// http or https in any case, so "HTTPS:\x" gives true and "file:x" false.
bool is_special_scheme_prefix(std::string_view ref) {
    // A reference with a scheme of its own other than http(s) keeps its text.
    auto colon = ref.find(':');
    if (colon == std::string_view::npos) return true;
    auto slash = ref.find_first_of("/?#\\");
    if (slash != std::string_view::npos && slash < colon) return true;  // "a/b:c" is a path
    std::string scheme(ref.substr(0, colon));
    std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return std::tolower(c); });
    return scheme == "http" || scheme == "https";
}

// For http(s), a browser reads '\' as '/' in everything before the query.
std::string backslashes_to_slashes(std::string ref) {
    if (!is_special_scheme_prefix(ref)) return ref;
    auto end = ref.find_first_of("?#");
    // Only text before the first '?' or '#' changes: "a\b?c\d" becomes "a/b?c\d".
    std::replace(ref.begin(), end == std::string::npos ? ref.end() : ref.begin() + end, '\\', '/');
    return ref;
}

// CURLU_NON_SUPPORT_SCHEME admits schemes libcurl cannot fetch; CURLU_URLENCODE percent-encodes
// characters that need it.
UrlHandle parse_absolute(std::string_view url) {
    UrlHandle h(curl_url());
    if (!h) return nullptr;
    std::string s(url);
    if (curl_url_set(h.get(), CURLUPART_URL, s.c_str(), CURLU_NON_SUPPORT_SCHEME | CURLU_URLENCODE) != CURLUE_OK)
        return nullptr;
    return h;
}

struct Origin {
    std::string scheme, host, port;
    friend bool operator==(const Origin&, const Origin&) = default;
};

std::optional<Origin> origin_of(std::string_view url) {
    auto h = parse_absolute(url);
    if (!h) return std::nullopt;
    auto scheme = get_part(h.get(), CURLUPART_SCHEME);
    auto host = get_part(h.get(), CURLUPART_HOST);
    auto port = get_part(h.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
    if (!scheme || !host || !port) return std::nullopt;
    auto lower = [](std::string s) {
        std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
        return s;
    };
    Origin o{lower(*scheme), lower(*host), *port};
    if (o.scheme != "http" && o.scheme != "https") return std::nullopt;
    if (o.host.empty()) return std::nullopt;
    return o;
}

// A browser writes the host in lower case and leaves out the scheme's default port.
void normalise_origin(CURLU* u) {
    if (auto host = get_part(u, CURLUPART_HOST)) {
        std::string lower = *host;
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
        if (lower != *host) curl_url_set(u, CURLUPART_HOST, lower.c_str(), 0);
    }
    auto port = get_part(u, CURLUPART_PORT);
    auto scheme = get_part(u, CURLUPART_SCHEME);
    if (port && scheme && ((*scheme == "https" && *port == "443") || (*scheme == "http" && *port == "80")))
        curl_url_set(u, CURLUPART_PORT, nullptr, 0);
}

}  // namespace

std::optional<std::string> resolve_website_url(std::string_view base, std::string_view reference) {
    std::string ref = backslashes_to_slashes(browser_trim(reference));
    auto h = parse_absolute(base);
    if (!h) return std::nullopt;
    // The base's own fragment never survives resolution.
    curl_url_set(h.get(), CURLUPART_FRAGMENT, nullptr, 0);
    // An empty reference yields the base without its fragment.
    if (ref.empty()) return get_part(h.get(), CURLUPART_URL);
    if (ref[0] == '#') {
        // Fragment-only: the base document with this fragment.
        if (ref.size() > 1 &&
            curl_url_set(h.get(), CURLUPART_FRAGMENT, ref.c_str() + 1, CURLU_URLENCODE) != CURLUE_OK)
            return std::nullopt;
        auto out = get_part(h.get(), CURLUPART_URL);
        if (out && ref.size() == 1) *out += "#";
        return out;
    }
    // libcurl resolves a relative text against the URL the handle holds; an absolute one replaces
    // it.
    if (curl_url_set(h.get(), CURLUPART_URL, ref.c_str(), CURLU_NON_SUPPORT_SCHEME | CURLU_URLENCODE) != CURLUE_OK)
        return std::nullopt;
    // Done after resolution, since an absolute reference brings its own host and port.
    normalise_origin(h.get());
    return get_part(h.get(), CURLUPART_URL);
}

bool is_website_url(std::string_view base, std::string_view url) {
    auto a = origin_of(base);
    auto b = origin_of(url);
    return a && b && *a == *b;
}

std::string join_website_path(std::string_view base, std::string_view path) {
    auto first = path.find_first_not_of('/');
    path = first == std::string_view::npos ? std::string_view{} : path.substr(first);
    std::string out(base);
    out += '/';
    out += path;
    return out;
}

}  // namespace orvane
