/*
 * Serves the built-in interface files to the web view under its own URI scheme. register_scheme
 * marks the scheme as secure and CORS-enabled and sends every request to serve. serve reduces the
 * URI to a relative file name with file_path_of, looks that name up with the given FileLookup, and
 * answers through respond with either the file's bytes or a 404. Every response carries the
 * content security policy, no-store caching and nosniff.
 */
#include "gtk/scheme.h"

#include <libsoup/soup.h>

#include <memory>

#include "host_common/content.h"

namespace orvane::window {

namespace {

// Takes over the body stream that serve creates and releases it after finishing the request;
// length is the body's size in bytes.
void respond(WebKitURISchemeRequest* request, int status, const char* reason, std::string_view type,
             GInputStream* body, gint64 length) {
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(body, length);
    webkit_uri_scheme_response_set_status(response, status, reason);
    const std::string content_type(type);
    webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
    // Setting the header map replaces what set_content_type said, so the map
    // carries the type itself.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", content_type.c_str());
    soup_message_headers_append(headers, "Content-Security-Policy",
                                std::string(host_common::kContentSecurityPolicy).c_str());
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the map
    webkit_uri_scheme_request_finish_with_response(request, response);
    // Releases this function's references to the response and to the stream it was handed.
    g_object_unref(response);
    g_object_unref(body);
}

void serve(WebKitURISchemeRequest* request, gpointer data) {
    // The lookup function arrives as the user data that register_scheme stored.
    auto files = reinterpret_cast<FileLookup>(data);
    const std::string path = file_path_of(webkit_uri_scheme_request_get_uri(request));
    // An empty path means file_path_of rejected the URI; it gets the same 404 as an unknown file.
    const EmbeddedFile* file = path.empty() ? nullptr : files(path);
    if (!file) {
        static constexpr std::string_view kNotFound = "Not found.";
        // kNotFound has static storage, so the stream can point at it with no destroy function.
        respond(request, 404, "Not Found", "text/plain; charset=utf-8",
                g_memory_input_stream_new_from_data(kNotFound.data(), kNotFound.size(), nullptr),
                kNotFound.size());
        return;
    }
    // The bytes live as long as the program: no copy.
    respond(request, 200, "OK", host_common::content_type(path),
            g_memory_input_stream_new_from_data(file->data, static_cast<gssize>(file->size), nullptr),
            static_cast<gint64>(file->size));
}

}  // namespace

// Returns an empty string for any rejected URI. With host "app", a path of "/" gives "index.html",
// "/js/main.js" gives "js/main.js", and "/a/%2E%2E/b" is decoded to "a/../b" and rejected.
std::string file_path_of(const char* uri) {
    if (!uri) return {};
    GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_ENCODED_PATH, nullptr);
    if (!parsed) return {};
    std::unique_ptr<GUri, decltype(&g_uri_unref)> guard(parsed, g_uri_unref);
    const char* scheme = g_uri_get_scheme(parsed);
    const char* host = g_uri_get_host(parsed);
    // The scheme and host are compared without regard to case.
    if (!scheme || g_ascii_strcasecmp(scheme, kScheme) != 0) return {};
    if (!host || g_ascii_strcasecmp(host, "app") != 0) return {};
    // A port of -1 means none was given.
    if (g_uri_get_port(parsed) != -1 || g_uri_get_userinfo(parsed)) return {};

    char* raw = g_uri_unescape_string(g_uri_get_path(parsed), nullptr);
    if (!raw) return {};  // an escaped NUL or a malformed escape
    std::string path(raw);
    g_free(raw);
    while (!path.empty() && path.front() == '/') path.erase(0, 1);
    if (path.empty()) return "index.html";
    // Only plain relative names: no "." or ".." segment, no empty segment, no backslash.
    std::string_view rest = path;
    while (true) {
        auto slash = rest.find('/');
        std::string_view segment = rest.substr(0, slash);
        // An empty segment catches both "a//b" and a trailing slash as in "a/".
        if (segment.empty() || segment == "." || segment == ".." || segment.find('\\') != std::string_view::npos)
            return {};
        if (slash == std::string_view::npos) break;
        rest.remove_prefix(slash + 1);
    }
    return path;
}

void register_scheme(WebKitWebContext* context, FileLookup files) {
    // Secure: 'self' in the policy and secure-context APIs mean our files.
    // CORS-enabled: module scripts and fetch of our own files work.
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
    // No destroy function is given, because the user data is a plain function pointer.
    webkit_web_context_register_uri_scheme(context, kScheme, serve, reinterpret_cast<gpointer>(files), nullptr);
}

}  // namespace orvane::window
