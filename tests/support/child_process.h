#pragma once
// A program that a test starts itself with the test's own environment; sent
// its end signal and reaped at the end of its scope (or at stop()).
// posix_spawn returns once the new program has replaced the child, so /proc
// shows it from the constructor on.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace orvane::testing {

class ChildProcess {
public:
    // Runs `program` with `argv` (argv[0] included); a program without a slash
    // is looked up in PATH. `end_signal` is what stop() sends.
    ChildProcess(const std::string& program, std::vector<std::string> argv, int end_signal = SIGKILL)
        : end_signal_(end_signal) {
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        const bool in_path = program.find('/') == std::string::npos;
        const int rc = in_path ? ::posix_spawnp(&pid_, program.c_str(), nullptr, nullptr, args.data(), environ)
                               : ::posix_spawn(&pid_, program.c_str(), nullptr, nullptr, args.data(), environ);
        if (rc != 0) pid_ = -1;
    }
    ~ChildProcess() { stop(); }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }

    // Sends the end signal and waits for the program to end.
    void stop() {
        if (pid_ <= 0) return;
        ::kill(pid_, end_signal_);
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
    }

private:
    int end_signal_;
    pid_t pid_ = -1;
};

}  // namespace orvane::testing
