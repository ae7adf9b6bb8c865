#pragma once
// The one user setting: the download limit, kept in settings.json.
#include <cstdint>

#include "base/config.h"
#include "base/json.h"
#include "core/core.h"

namespace orvane {

inline constexpr std::uint32_t kMaxDownloadLimitMbps = 10000;

struct Settings {
    std::uint32_t download_limit_mbps = 0;  // 0: no limit
};

namespace json {
template <>
struct Record<Settings> {
    static constexpr bool array_form = true;
    static constexpr auto fields() {
        return std::tuple{defaulted("download_limit_mbps", &Settings::download_limit_mbps)};
    }
};
}  // namespace json

// The stored settings, or the defaults when the file is missing, unreadable or
// damaged, or the data folder is unknown. Never fails, never touches the file.
Settings load_settings(const AppConfig& config);
// Writes settings.json whole, through a temporary file renamed over it, so
// that a failed write leaves the earlier limit. Throws UserError.
void save_settings(const AppConfig& config, const Settings& settings);

// Stores a new limit (0: none) and hands it to the bandwidth limiter; returns
// the settings as stored. A limit above kMaxDownloadLimitMbps is refused
// ("invalid"); only a stored limit is applied, so a failed write leaves the
// running one. Throws UserError.
Settings set_download_limit(Core& core, std::uint32_t mbps);

}  // namespace orvane
