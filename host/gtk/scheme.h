#pragma once
// The interface's files, served to the web view from memory under
// orvane://app/<path>, with the content security policy as a response header.
#include <webkit2/webkit2.h>

#include <string>
#include <string_view>

#include "base/embedded.h"

namespace orvane::window {

using FileLookup = const EmbeddedFile* (*)(std::string_view path);

inline constexpr const char* kScheme = "orvane";
inline constexpr const char* kOrigin = "orvane://app";

// The embedded file's path for a URI of our scheme ("" when the URI names no
// file of ours: another host, an escape from the root, a malformed URI).
std::string file_path_of(const char* uri);

// Registers the scheme on `context` (secure, CORS-enabled) and serves `files` through it.
void register_scheme(WebKitWebContext* context, FileLookup files);

}  // namespace orvane::window
