#pragma once
// What a host hands the core: where the website is, where data lives, which TLS
// roots to trust and how long to wait. The product fills it from build-time
// constants only; the dev host and tests fill it as they need.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace orvane {

struct AppConfig {
    // Absolute http(s) URL without a trailing slash.
    std::string website;
    // The per-user data folder; empty when it could not be determined, in which
    // case data_dir_error says why.
    std::filesystem::path data_dir;
    std::string data_dir_error;
    // The per-user temporary folder (the launcher installer is downloaded there).
    std::filesystem::path temp_dir;
    // Extra PEM certificates trusted next to the built-in roots (tests use their own CA).
    std::string extra_ca_pem;
    // Time limits.
    std::chrono::milliseconds connect_timeout{15000};
    std::chrono::milliseconds api_timeout{20000};
    std::chrono::milliseconds version_timeout{15000};
    // How long a transfer may go without receiving a byte before it fails.
    std::chrono::milliseconds stall_timeout{30000};
    // Bytes an install or update leaves free on the games folder's disk on top
    // of what it writes, so that the system and the game itself have room.
    std::uint64_t keep_free = 128ull * 1024 * 1024;
    // A full install unpacks entries while the archive arrives; off, it
    // unpacks after the download, the way it goes anyway when the archive's
    // directory cannot be read first.
    bool unpack_while_downloading = true;
};

// The data folder, or UserError "internal" when it is unknown.
std::filesystem::path data_dir(const AppConfig& config);

}  // namespace orvane
