#pragma once
// The dev host program's wire as its tests see it: a raw client connection
// that sends exactly the bytes a test wants, request builders, the process's
// peak memory, a website that never answers, a program run to its end, and
// the fixture that starts the real orvane-devhost.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/devhost_process.h"
#include "support/fakes.h"

extern char** environ;

namespace orvane::wire {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::DevHostProcess;
using testing::TempDir;

struct Answer {
    int status = 0;
    std::string head;
    std::string body;
};

// One client connection of our own making, so that a test can send exactly
// the bytes it wants, when it wants, and leave a connection open.
class Conn {
public:
    explicit Conn(int port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
            throw std::runtime_error("cannot connect to 127.0.0.1:" + std::to_string(port));
    }
    ~Conn() {
        if (fd_ >= 0) ::close(fd_);
    }
    Conn(Conn&& o) noexcept : fd_(std::exchange(o.fd_, -1)), in_(std::move(o.in_)) {}
    Conn(const Conn&) = delete;

    bool send(std::string_view data) {
        while (!data.empty()) {
            const ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
            if (n <= 0) return false;
            data.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }

    // Sends what the socket takes now without waiting; the bytes it took.
    std::size_t send_nowait(std::string_view data) {
        std::size_t sent = 0;
        while (sent < data.size()) {
            const ssize_t n = ::send(fd_, data.data() + sent, data.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n <= 0) break;
            sent += static_cast<std::size_t>(n);
        }
        return sent;
    }

    // The answer's status line, head and body (by Content-Length; a chunked
    // answer, an event stream, returns with its head). nullopt when none came
    // by `until`.
    std::optional<Answer> answer(Clock::time_point until) {
        std::size_t end;
        while ((end = in_.find("\r\n\r\n")) == std::string::npos)
            if (!read_some(until)) return std::nullopt;
        Answer a;
        a.head = in_.substr(0, end + 2);
        if (a.head.rfind("HTTP/1.1 ", 0) != 0 || a.head.size() < 12) return std::nullopt;
        a.status = std::stoi(a.head.substr(9, 3));
        std::string lower = a.head;
        for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        const auto cl = lower.find("\r\ncontent-length:");
        std::size_t length = 0;
        if (cl != std::string::npos) length = std::stoul(lower.substr(cl + 17));
        while (in_.size() < end + 4 + length)
            if (!read_some(until)) return std::nullopt;
        a.body = in_.substr(end + 4, length);
        in_.erase(0, end + 4 + length);
        return a;
    }
    std::optional<Answer> answer(Clock::duration limit = 10s) { return answer(Clock::now() + limit); }

    // True once the other side has closed the connection (what it still sent
    // is read and dropped); false while it is open after `limit`.
    bool closed_within(Clock::duration limit) {
        const auto until = Clock::now() + limit;
        for (;;) {
            pollfd p{fd_, POLLIN, 0};
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
            if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) return false;
            char buf[4096];
            const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            if (n <= 0) return true;
        }
    }

    int fd() const { return fd_; }

private:
    bool read_some(Clock::time_point until) {
        pollfd p{fd_, POLLIN, 0};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) return false;
        char buf[16384];
        const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
        if (n <= 0) return false;
        in_.append(buf, static_cast<std::size_t>(n));
        return true;
    }

    int fd_ = -1;
    std::string in_;
};

using Headers = std::vector<std::pair<std::string, std::string>>;

inline std::string post_invoke(int port, const Headers& headers, const std::string& body,
                        std::optional<std::uint64_t> announced = std::nullopt) {
    std::string r = "POST /invoke HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n";
    bool chunked = false;
    for (const auto& [k, v] : headers) {
        r += k + ": " + v + "\r\n";
        if (k == "Transfer-Encoding") chunked = true;
    }
    if (!chunked) r += "Content-Length: " + std::to_string(announced.value_or(body.size())) + "\r\n";
    return r + "Content-Type: application/json\r\n\r\n" + body;
}

inline std::string invoke_text(const std::string& cmd) { return R"({"cmd":")" + cmd + R"(","args":{}})"; }

inline std::string get(int port, const std::string& target) {
    return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
}

inline std::string gzip(const std::string& data, std::size_t repeat = 1) {
    z_stream z{};
    if (deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK) throw std::runtime_error("zlib");
    std::string out;
    char buf[65536];
    for (std::size_t i = 0; i < repeat; ++i) {
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
        z.avail_in = static_cast<uInt>(data.size());
        const int flush = i + 1 == repeat ? Z_FINISH : Z_NO_FLUSH;
        int rc;
        do {
            z.next_out = reinterpret_cast<Bytef*>(buf);
            z.avail_out = sizeof buf;
            rc = deflate(&z, flush);
            out.append(buf, sizeof buf - z.avail_out);
        } while (z.avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END));
    }
    deflateEnd(&z);
    return out;
}

// Peak resident memory of a process, in KiB.
inline long peak_kib(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    throw std::runtime_error("no VmHWM for " + std::to_string(pid));
}

// A website that takes connections and never says a word: every call that
// needs it waits until the launcher's own time limit.
class SilentWebsite {
public:
    SilentWebsite() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 512) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            throw std::runtime_error("cannot listen on loopback");
        port_ = ntohs(a.sin_port);
    }
    ~SilentWebsite() { ::close(fd_); }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    // True once a connection waits to be taken (nobody ever takes it).
    bool called_within(Clock::duration limit) {
        pollfd p{fd_, POLLIN, 0};
        return ::poll(&p, 1, static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(limit).count())) ==
               1;
    }

private:
    int fd_ = -1;
    int port_ = 0;
};

// A program run to its end with its output kept.
struct Finished {
    std::optional<int> code;  // nullopt: still running after the limit (then killed)
    std::string out, err;
};

inline Finished run_program(std::vector<std::string> args, Clock::duration limit) {
    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    if (rc != 0) throw std::runtime_error("cannot start " + args[0]);
    Finished f;
    const auto until = Clock::now() + limit;
    pollfd p[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    int open = 2;
    while (open > 0 && Clock::now() < until) {
        if (::poll(p, 2, 100) <= 0) continue;
        for (int i = 0; i < 2; ++i) {
            if (p[i].fd < 0 || !(p[i].revents & (POLLIN | POLLHUP))) continue;
            char buf[4096];
            const ssize_t n = ::read(p[i].fd, buf, sizeof buf);
            if (n <= 0) {
                ::close(p[i].fd);
                p[i].fd = -1;
                --open;
            } else {
                (i == 0 ? f.out : f.err).append(buf, static_cast<std::size_t>(n));
            }
        }
    }
    int status = 0;
    bool ended = false;
    while (!(ended = ::waitpid(pid, &status, WNOHANG) == pid) && Clock::now() < until)
        std::this_thread::sleep_for(10ms);
    if (ended) {
        f.code = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    } else {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    }
    for (auto& q : p)
        if (q.fd >= 0) ::close(q.fd);
    return f;
}

class DevHostProgram : public ::testing::Test {
protected:
    void start(const std::string& website = "https://orvane.example") {
        fs::create_directories(dir.path() / "tmp");
        host = std::make_unique<DevHostProcess>(ORVANE_DEVHOST, website, data(), dir.path() / "tmp");
    }
    fs::path data() const { return dir.path() / "data"; }
    int port() const { return host->port(); }
    Headers with_token(Headers more = {}) const {
        more.insert(more.begin(), {"X-Orvane-Token", host->token()});
        return more;
    }
    // app_info on a connection of its own: answered within `limit`?
    bool answers_app_info(Clock::duration limit) {
        Conn c(port());
        c.send(post_invoke(port(), with_token(), invoke_text("app_info")));
        auto a = c.answer(limit);
        return a && a->status == 200 && a->body.rfind(R"({"ok":{"version":)", 0) == 0;
    }

    TempDir dir;
    std::unique_ptr<DevHostProcess> host;
};

}  // namespace orvane::wire
