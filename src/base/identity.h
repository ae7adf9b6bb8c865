#pragma once
// The launcher's identity, fixed when it is built.
#include <string_view>

namespace orvane {

inline constexpr std::string_view kProductName = "Orvane";
inline constexpr std::string_view kVersion = "1.0.9";
inline constexpr std::string_view kIdentifier = "com.orvane.launcher";
inline constexpr std::string_view kUserAgent = "OrvaneLauncher/1.0.9";

// Website base URL of this build (no trailing slash).
#ifndef ORVANE_WEBSITE_URL
#define ORVANE_WEBSITE_URL "http://127.0.0.1:47800"
#endif
inline constexpr std::string_view kBuiltInWebsite = ORVANE_WEBSITE_URL;

}  // namespace orvane
