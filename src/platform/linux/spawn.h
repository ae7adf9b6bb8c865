#pragma once
// posix_spawn with an argument vector (never a shell). A child starts clean: its
// standard input is /dev/null, no descriptor of the launcher above 2 reaches it,
// and its environment is the one the launcher was started with (the window
// tunes its own allocator and script engine through variables that are not the
// user's). Every child is reaped, so none is left behind as a zombie.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace orvane::platform::linux_impl {

// Starts the program and returns its process id; the caller must reap it
// (wait_for or reap_in_background). argv[0] is the program's own name.
// `search_path` looks the program up in PATH (for system tools such as the
// desktop opener). Throws std::runtime_error with the system's text.
pid_t spawn(const std::string& program, const std::vector<std::string>& argv,
            const std::filesystem::path& working_dir, bool search_path);

// Reaps `pid` on a thread of its own once it ends; nothing waits for it.
void reap_in_background(pid_t pid);

// spawn, then reap_in_background: the launcher neither waits nor keeps a handle.
void spawn_detached(const std::string& program, const std::vector<std::string>& argv,
                    const std::filesystem::path& working_dir, bool search_path);

// Waits up to `limit` for `pid` to end and returns its wait status. A child that
// still runs then is left to reap_in_background and gives nothing.
std::optional<int> wait_for(pid_t pid, std::chrono::milliseconds limit);

// The environment the launcher was started with, as handed to every child.
char* const* start_environment();

}  // namespace orvane::platform::linux_impl
