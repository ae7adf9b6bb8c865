#pragma once
// Per-user folders of the operating system.
#include <filesystem>

namespace orvane::platform {

// The folder per-user application data lives under (the launcher joins its
// identifier). Throws std::runtime_error with the reason when it is unknown.
std::filesystem::path user_data_root();

// The per-user temporary folder.
std::filesystem::path temp_root();

}  // namespace orvane::platform
