#include "platform/linux/spawn.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <stdexcept>
#include <thread>

#include "platform/error_text.h"

extern char** environ;

namespace orvane::platform::linux_impl {

namespace {

// A copy of the environment taken while the program's static objects are built,
// before main() runs and before the window sets variables for itself.
class StartEnvironment {
public:
    StartEnvironment() {
        for (char** e = environ; e && *e; ++e) vars_.emplace_back(*e);
        pointers_.reserve(vars_.size() + 1);
        for (auto& v : vars_) pointers_.push_back(v.data());
        pointers_.push_back(nullptr);
    }
    char* const* get() const { return pointers_.data(); }

private:
    std::vector<std::string> vars_;
    std::vector<char*> pointers_;
};

const StartEnvironment kStartEnvironment;

}  // namespace

char* const* start_environment() { return kStartEnvironment.get(); }

pid_t spawn(const std::string& program, const std::vector<std::string>& argv,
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
    // Whatever a library opened without close-on-exec (the HTTP client's
    // connections and wake-up pair, say) stays with the launcher.
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);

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
    char* const* env = start_environment();
    int rc = search_path ? posix_spawnp(&pid, program.c_str(), &actions, &attr, args.data(), env)
                         : posix_spawn(&pid, program.c_str(), &actions, &attr, args.data(), env);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) throw std::runtime_error(error_text(rc));
    return pid;
}

void reap_in_background(pid_t pid) {
    std::thread([pid] {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}

void spawn_detached(const std::string& program, const std::vector<std::string>& argv,
                    const std::filesystem::path& working_dir, bool search_path) {
    reap_in_background(spawn(program, argv, working_dir, search_path));
}

std::optional<int> wait_for(pid_t pid, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int status = 0;
        const pid_t got = waitpid(pid, &status, WNOHANG);
        if (got == pid) return status;
        if (got < 0 && errno != EINTR) {
            // Reaped elsewhere (a host that ignores SIGCHLD): its verdict is lost.
            return 0;
        }
        if (std::chrono::steady_clock::now() >= until) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    reap_in_background(pid);
    return std::nullopt;
}

}  // namespace orvane::platform::linux_impl
