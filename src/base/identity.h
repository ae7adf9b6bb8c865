#pragma once
// The launcher's identity, fixed when it is built.
#include <string_view>

namespace orvane {

inline constexpr std::string_view kProductName = "Orvane";
inline constexpr std::string_view kVersion = "1.0.9";
inline constexpr std::string_view kIdentifier = "com.orvane.launcher";
inline constexpr std::string_view kUserAgent = "OrvaneLauncher/1.0.9";

// The platform this build runs on, as the service names it: it is what app_info
// reports, which builds the catalogue offers and which installer is taken.
#if defined(_WIN32)
inline constexpr std::string_view kPlatform = "windows";
#elif defined(__APPLE__)
inline constexpr std::string_view kPlatform = "macos";
#else
inline constexpr std::string_view kPlatform = "linux";
#endif

// Website base URL of this build (no trailing slash).
#ifndef ORVANE_WEBSITE_URL
#define ORVANE_WEBSITE_URL "http://127.0.0.1:47800"
#endif
inline constexpr std::string_view kBuiltInWebsite = ORVANE_WEBSITE_URL;

}  // namespace orvane
