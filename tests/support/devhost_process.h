#pragma once
// The real orvane-devhost program as a child of the test, driven through its
// loopback contract: POST /invoke with the token header, GET /events as a
// Server-Sent Events stream. Every wait is bounded; whatever is still running
// at the end is ended. Commands may be invoked from several threads at once
// (each call has its own connection), so a test can kill the program while a
// long command is still waiting for its answer. The benchmarks drive the dev
// host through it too.
#include <fcntl.h>
#include <httplib.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/json.h"

extern char** environ;

namespace orvane::testing {

struct SseEvent {
    std::string name;
    Json data;
    std::chrono::steady_clock::time_point at;  // when the test read it
};

class DevHostProcess {
public:
    // Starts `program --website W --data-dir D --port 0` and `extra` with
    // TMPDIR set to `tmpdir`, and reads the page URL from its first line.
    DevHostProcess(const std::string& program, const std::string& website, const std::filesystem::path& data_dir,
                   const std::filesystem::path& tmpdir, const std::vector<std::string>& extra = {}) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        out_ = fds[0];
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);

        std::vector<std::string> env;
        for (char** e = environ; *e; ++e)
            if (std::string_view(*e).rfind("TMPDIR=", 0) != 0) env.emplace_back(*e);
        env.push_back("TMPDIR=" + tmpdir.string());
        std::vector<std::string> args = {program, "--website", website, "--data-dir", data_dir.string(), "--port", "0"};
        args.insert(args.end(), extra.begin(), extra.end());
        auto pointers = [](std::vector<std::string>& v) {
            std::vector<char*> p;
            for (auto& s : v) p.push_back(s.data());
            p.push_back(nullptr);
            return p;
        };
        auto argv = pointers(args);
        auto envp = pointers(env);
        const int rc = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        if (rc != 0) throw std::runtime_error("cannot start " + program);

        try {
            const std::string line = first_line(std::chrono::seconds(30));
            // http://127.0.0.1:PORT/?token=T
            const auto colon = line.rfind(':');
            const auto slash = line.find('/', colon);
            const auto tok = line.find("?token=");
            if (line.rfind("http://127.0.0.1:", 0) != 0 || slash == std::string::npos || tok == std::string::npos)
                throw std::runtime_error("unexpected first line: " + line);
            port_ = std::stoi(line.substr(colon + 1, slash - colon - 1));
            token_ = line.substr(tok + 7);
        } catch (...) {
            ::kill(pid_, SIGKILL);
            int status = 0;
            ::waitpid(pid_, &status, 0);
            ::close(out_);
            throw;
        }
    }

    ~DevHostProcess() {
        if (!exit_code_) {
            ::kill(pid_, SIGTERM);
            if (!wait_exit(std::chrono::seconds(10))) {
                ::kill(pid_, SIGKILL);
                int status = 0;
                ::waitpid(pid_, &status, 0);
            }
        }
        if (events_) events_->stop();
        if (reader_.joinable()) reader_.join();
        ::close(out_);
    }

    // {"ok": ...} or {"err": ...}; nullopt when the connection ended without an answer.
    std::optional<Json> invoke(const std::string& cmd, const Json& args = Json::object()) {
        httplib::Client client("127.0.0.1", port_);
        client.set_read_timeout(invoke_timeout_.count(), 0);
        auto r = client.Post("/invoke", {{"X-Orvane-Token", token_}}, json::compact(Json{{"cmd", cmd}, {"args", args}}),
                             "application/json");
        if (!r || r->status != 200) return std::nullopt;
        return json::parse(r->body);
    }

    // How long invoke() waits for an answer; 120 s unless set.
    void set_invoke_timeout(std::chrono::seconds limit) { invoke_timeout_ = limit; }

    pid_t pid() const { return pid_; }
    int port() const { return port_; }
    const std::string& token() const { return token_; }

    // Sends `sig` (SIGTERM, SIGINT...) without waiting for its effect.
    void signal(int sig) {
        if (!exit_code_) ::kill(pid_, sig);
    }

    // Ends the program at once, as a crash would, and reaps it.
    void kill() {
        if (exit_code_) return;
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    }

    // Starts reading /events and returns once the stream is open.
    void listen() {
        events_ = std::make_unique<httplib::Client>("127.0.0.1", port_);
        events_->set_read_timeout(60, 0);
        reader_ = std::thread([this] {
            std::string buffer;
            events_->Get("/events?token=" + token_, [&](const char* data, size_t n) {
                buffer.append(data, n);
                std::size_t end;
                while ((end = buffer.find("\n\n")) != std::string::npos) {
                    frame(buffer.substr(0, end));
                    buffer.erase(0, end + 2);
                }
                return true;
            });
            std::lock_guard lock(mu_);
            stream_ended_ = true;
            cv_.notify_all();
        });
        std::unique_lock lock(mu_);
        if (!cv_.wait_for(lock, std::chrono::seconds(30), [&] { return connected_ || stream_ended_; }) || !connected_)
            throw std::runtime_error("the event stream did not open");
    }

    // The index of the first event from `from` on that `match` accepts; nullopt
    // when none came within `limit` or the stream ended first.
    std::optional<std::size_t> wait_event(const std::function<bool(const SseEvent&)>& match,
                                          std::chrono::milliseconds limit, std::size_t from = 0) {
        std::unique_lock lock(mu_);
        std::size_t next = from;
        std::optional<std::size_t> found;
        cv_.wait_for(lock, limit, [&] {
            for (; next < seen_.size(); ++next)
                if (match(seen_[next])) {
                    found = next;
                    return true;
                }
            return stream_ended_;
        });
        return found;
    }

    // The events seen so far.
    std::vector<SseEvent> events() {
        std::lock_guard lock(mu_);
        return seen_;
    }

    // Every event seen, once the stream has ended (the dev host stopped).
    std::vector<SseEvent> events_after_end() {
        if (reader_.joinable()) reader_.join();
        std::lock_guard lock(mu_);
        return seen_;
    }

    // The exit code, or nullopt while it still runs after `limit`; a death by
    // signal counts as -signal.
    std::optional<int> wait_exit(std::chrono::milliseconds limit) {
        if (exit_code_) return exit_code_;
        const auto until = std::chrono::steady_clock::now() + limit;
        do {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
                return exit_code_;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        } while (std::chrono::steady_clock::now() < until);
        return std::nullopt;
    }

private:
    std::string first_line(std::chrono::milliseconds limit) {
        std::string line;
        const auto until = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < until) {
            pollfd p{out_, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            char c;
            if (::read(out_, &c, 1) != 1) break;
            if (c == '\n') return line;
            line += c;
        }
        throw std::runtime_error("the dev host printed no page URL");
    }

    void frame(const std::string& text) {
        std::lock_guard lock(mu_);
        if (text.rfind(": connected", 0) == 0) {
            connected_ = true;
            cv_.notify_all();
            return;
        }
        if (text.rfind("event: ", 0) != 0) return;  // keep-alive comments
        const auto nl = text.find('\n');
        const auto data = text.find("data: ", nl);
        if (nl == std::string::npos || data == std::string::npos) return;
        seen_.push_back({text.substr(7, nl - 7), json::parse(text.substr(data + 6)), std::chrono::steady_clock::now()});
        cv_.notify_all();
    }

    pid_t pid_ = 0;
    int out_ = -1;
    int port_ = 0;
    std::string token_;
    std::chrono::seconds invoke_timeout_{120};
    std::optional<int> exit_code_;
    std::unique_ptr<httplib::Client> events_;
    std::thread reader_;
    std::mutex mu_;
    std::condition_variable cv_;
    bool connected_ = false;
    bool stream_ended_ = false;
    std::vector<SseEvent> seen_;
};

}  // namespace orvane::testing
