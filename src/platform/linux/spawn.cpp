#include "platform/linux/spawn.h"

#include <fcntl.h>
#include <spawn.h>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace orvane::platform::linux_impl {

void spawn_detached(const std::string& program, const std::vector<std::string>& argv,
                    const std::filesystem::path& working_dir, bool search_path) {
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    std::string wd = working_dir.string();
    if (!wd.empty()) posix_spawn_file_actions_addchdir_np(&actions, wd.c_str());
    // The child gets its own standard input; ours belongs to the launcher.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // A new process group, so that a terminal's Ctrl-C for the launcher does not
    // also end a game the user started.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);
    posix_spawnattr_setpgroup(&attr, 0);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);

    pid_t pid = 0;
    int rc = search_path ? posix_spawnp(&pid, program.c_str(), &actions, &attr, args.data(), environ)
                         : posix_spawn(&pid, program.c_str(), &actions, &attr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) throw std::runtime_error(std::strerror(rc));

    std::thread([pid] {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}

}  // namespace orvane::platform::linux_impl
