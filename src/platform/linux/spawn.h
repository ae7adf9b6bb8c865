#pragma once
// posix_spawn with an argument vector (never a shell), reaped in the background
// so that no child is left behind as a zombie and no handle is kept.
#include <filesystem>
#include <string>
#include <vector>

namespace orvane::platform::linux_impl {

// argv[0] is the program's own name. `search_path` looks the program up in PATH
// (for system tools such as the desktop opener). Throws std::runtime_error with
// the system's text.
void spawn_detached(const std::string& program, const std::vector<std::string>& argv,
                    const std::filesystem::path& working_dir, bool search_path);

}  // namespace orvane::platform::linux_impl
