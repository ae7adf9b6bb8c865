#include "settings/settings.h"

#include "base/user_error.h"
#include "platform/files.h"

namespace orvane {

namespace {
constexpr const char* kFileName = "settings.json";
}

Settings load_settings(const AppConfig& config) {
    if (config.data_dir.empty()) return {};
    try {
        auto text = read_file_if_exists(config.data_dir / kFileName, kSmallRecordMax);
        if (!text) return {};
        return json::read_text<Settings>(*text);
    } catch (const UserError&) {
        // A file that cannot be read (a folder of that name, no permission) is
        // no setting at all: the launcher starts without a limit.
        return {};
    } catch (const json::Error&) {
        return {};
    }
}

void save_settings(const AppConfig& config, const Settings& settings) {
    auto path = data_dir(config) / kFileName;
    std::string text;
    try {
        text = json::pretty(json::write(settings));
    } catch (const json::Error& e) {
        throw data_error(e.what());
    }
    write_file_atomic(path, text);
}

Settings set_download_limit(Core& core, std::uint32_t mbps) {
    if (mbps > kMaxDownloadLimitMbps)
        throw UserError(ErrorCode::invalid, "Choose a limit up to " + std::to_string(kMaxDownloadLimitMbps) + " Mbps.");
    Settings s = load_settings(core.config);
    s.download_limit_mbps = mbps;
    create_dirs(data_dir(core.config));
    save_settings(core.config, s);
    // Only a stored limit is applied, so a failed write leaves the running one.
    core.library.throttle.set_limit(mbps);
    return s;
}

}  // namespace orvane
