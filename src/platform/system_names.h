#pragma once
// The names of the operating system this build is made for, fixed when it is built.
#include <string_view>

namespace orvane::platform {

// The platform as the service names it: it is what app_info reports, which
// builds the catalogue offers and which installer is taken.
#if defined(_WIN32)
inline constexpr std::string_view kPlatform = "windows";
#elif defined(__APPLE__)
inline constexpr std::string_view kPlatform = "macos";
#else
inline constexpr std::string_view kPlatform = "linux";
#endif

// Whether this system's files carry Unix permission bits (a game's files keep
// their execute bits) and can be symbolic links (a build's links inside the
// game become real ones): every system but Windows.
#if defined(_WIN32)
inline constexpr bool kUnixFiles = false;
#else
inline constexpr bool kUnixFiles = true;
#endif

// The file name suffix of this system's programs (the launcher installer's).
#if defined(_WIN32)
inline constexpr const char* kExecutableSuffix = ".exe";
#else
inline constexpr const char* kExecutableSuffix = "";
#endif

}  // namespace orvane::platform
