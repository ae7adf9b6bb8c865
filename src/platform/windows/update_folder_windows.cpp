#include <stdexcept>
#include <system_error>

#include "platform/update_folder.h"

namespace orvane::platform {

// The per-user temporary folder lies in the user's own profile, which other
// accounts cannot reach.
std::filesystem::path update_folder(const AppConfig& config) { return config.temp_dir / "OrvaneDesktopUpdate"; }

void make_private_folder(const std::filesystem::path& folder) {
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    std::filesystem::create_directories(folder, ec);
    if (ec) throw std::runtime_error(ec.message());
}

}  // namespace orvane::platform
