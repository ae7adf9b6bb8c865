/*
 * Finds the user's data root and temporary folder on Linux, taking only absolute paths from the
 * environment.
 */
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

#include "platform/paths.h"

namespace orvane::platform {

namespace {

std::filesystem::path home_folder() {
    // HOME is used when it is absolute; otherwise the password entry of the real user id is used.
    if (const char* home = std::getenv("HOME"); home && home[0] == '/') return home;
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && pw->pw_dir[0] == '/') return pw->pw_dir;
    throw std::runtime_error("The home folder of this user is not known.");
}

}  // namespace

std::filesystem::path user_data_root() {
    // A relative XDG_DATA_HOME is invalid and ignored, as the base directory rules say.
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && xdg[0] == '/') return xdg;
    return home_folder() / ".local" / "share";
}

std::filesystem::path temp_root() {
    std::error_code ec;
    auto p = std::filesystem::temp_directory_path(ec);
    // When the library cannot name a temporary folder, /tmp is used.
    return ec ? std::filesystem::path("/tmp") : p;
}

}  // namespace orvane::platform
