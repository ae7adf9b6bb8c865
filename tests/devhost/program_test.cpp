// The real orvane-devhost program on loopback sockets, as a stranger, a
// careless client or a flood meets it: what it refuses before reading a body,
// how many event streams and waiting calls it takes while still answering, how
// it treats clients that send slowly or nothing, how it ends on a signal, and
// that it keeps its data folder to itself. Every wait is bounded; the bounds
// are far above what a working host needs and far below what a stuck one takes.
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

namespace orvane {
namespace {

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

std::string post_invoke(int port, const Headers& headers, const std::string& body,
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

std::string invoke_text(const std::string& cmd) { return R"({"cmd":")" + cmd + R"(","args":{}})"; }

std::string get(int port, const std::string& target) {
    return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
}

std::string gzip(const std::string& data, std::size_t repeat = 1) {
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
long peak_kib(pid_t pid) {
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

Finished run_program(std::vector<std::string> args, Clock::duration limit) {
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

TEST_F(DevHostProgram, RefusesWhatItWillNotReadBeforeReadingIt) {
    start();
    const std::string call = invoke_text("app_info");
    std::string chunked;
    {
        char size[16];
        std::snprintf(size, sizeof size, "%zx", call.size());
        chunked = std::string(size) + "\r\n" + call + "\r\n0\r\n\r\n";
    }
    // A call padded to the largest body taken, exactly.
    std::string largest = R"({"cmd":"app_info","args":{},"pad":")";
    largest += std::string(1024 * 1024 - largest.size() - 2, 'x') + "\"}";
    ASSERT_EQ(largest.size(), 1024u * 1024u);

    struct Case {
        const char* name;
        bool token;
        Headers headers;
        std::string body;  // all of it is sent...
        std::optional<std::uint64_t> announced;  // ...under this length, when set
        int status;
    };
    const Case cases[] = {
        // 1 GiB announced and nothing sent: the answer cannot wait for the body.
        {"no token", false, {}, "", 1ull << 30, 401},
        {"wrong token", false, {{"X-Orvane-Token", std::string(64, 'a')}}, "", 1ull << 30, 401},
        {"foreign Origin", true, {{"Origin", "http://evil.example"}}, "", 1ull << 30, 403},
        {"over 1 MiB", true, {}, "", 1024 * 1024 + 1, 413},
        {"compressed", true, {{"Content-Encoding", "gzip"}}, gzip(call), std::nullopt, 415},
        {"chunked", true, {{"Transfer-Encoding", "chunked"}}, chunked, std::nullopt, 411},
        {"exactly 1 MiB", true, {}, largest, std::nullopt, 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Conn conn(port());
        Headers h = c.token ? with_token(c.headers) : c.headers;
        conn.send(post_invoke(port(), h, c.body, c.announced));
        auto a = conn.answer();
        ASSERT_TRUE(a) << "no answer";
        EXPECT_EQ(a->status, c.status) << a->head << a->body;
        EXPECT_FALSE(a->body.empty());
        // What was refused is never read: the connection ends with the answer.
        if (c.status != 200) {
            EXPECT_TRUE(conn.closed_within(10s));
        }
    }
}

TEST_F(DevHostProgram, ACompressedFloodCostsNoMemory) {
    start();
    // 256 MiB of zeros in about 250 KiB: the answer comes from the head alone.
    const std::string flood = gzip(std::string(1024 * 1024, '\0'), 256);
    ASSERT_LT(flood.size(), 1024u * 1024u);
    struct Case {
        const char* name;
        bool token;
        int status;
    };
    for (const Case c : {Case{"without the token", false, 401}, Case{"with the token", true, 415}}) {
        SCOPED_TRACE(c.name);
        const long before = peak_kib(host->pid());
        Conn conn(port());
        conn.send(post_invoke(port(), c.token ? with_token({{"Content-Encoding", "gzip"}}) : Headers{{"Content-Encoding", "gzip"}},
                              flood));
        auto a = conn.answer(30s);
        ASSERT_TRUE(a);
        EXPECT_EQ(a->status, c.status);
        EXPECT_LT(peak_kib(host->pid()) - before, 64 * 1024) << "peak resident memory grew by more than 64 MiB";
    }
    EXPECT_TRUE(answers_app_info(10s));
}

TEST_F(DevHostProgram, RefusesABodyThatIsNotUtf8WithAText) {
    start();
    const char* bodies[] = {
        "{\"cmd\":\"app_info\",\"args\":{\"x\":\"\xff\"}}",          // a byte that never starts a character
        "{\"cmd\":\"app_info\",\"args\":{\"x\":\"\xc0\xaf\"}}",      // an overlong '/'
        "{\"cmd\":\"app_info\",\"args\":{\"x\":\"\xed\xa0\x80\"}}",  // a lone surrogate
        "{\"cmd\":\"app_info\",\"args\":{\"x\":\"\xe2\x82\"}}",      // cut short
        "{\"cmd\":\"app_\xfe\",\"args\":{}}",
    };
    for (const char* body : bodies) {
        SCOPED_TRACE(::testing::PrintToString(std::string(body)));
        Conn conn(port());
        conn.send(post_invoke(port(), with_token(), body));
        auto a = conn.answer();
        ASSERT_TRUE(a);
        EXPECT_EQ(a->status, 400);
        EXPECT_NE(a->body.find("UTF-8"), std::string::npos) << a->body;
    }
    EXPECT_TRUE(answers_app_info(10s));
}

TEST_F(DevHostProgram, EventStreamsAreLimitedAndLeaveRoomForCalls) {
    start();
    // More streams than a browser ever opens (one per page), fewer than a
    // flood; a refused one hears why.
    std::vector<Conn> streams;
    int open = 0, refused = 0;
    const auto until = Clock::now() + 20s;
    for (int i = 0; i < 70; ++i) {
        streams.emplace_back(port());
        streams.back().send(get(port(), "/events?token=" + host->token()));
        auto a = streams.back().answer(until);
        ASSERT_TRUE(a) << "stream " << i << " got no answer";
        if (a->status == 200) {
            ++open;
        } else {
            EXPECT_EQ(a->status, 503) << a->head;
            EXPECT_FALSE(a->body.empty());
            ++refused;
        }
    }
    EXPECT_GE(open, 4);
    EXPECT_GE(refused, 1);
    EXPECT_TRUE(answers_app_info(10s));
    // A stream that ends makes room for the next.
    streams.clear();
    bool again = false;
    for (const auto until_open = Clock::now() + 10s; !again && Clock::now() < until_open;) {
        Conn c(port());
        c.send(get(port(), "/events?token=" + host->token()));
        auto a = c.answer(10s);
        again = a && a->status == 200;
        if (!again) std::this_thread::sleep_for(50ms);
    }
    EXPECT_TRUE(again) << "no stream opens after the others ended";
}

TEST_F(DevHostProgram, CallsWaitingOnASlowServiceLeaveRoomForOthers) {
    SilentWebsite website;
    start(website.url());
    std::vector<Conn> waiting;
    for (int i = 0; i < 80; ++i) {
        waiting.emplace_back(port());
        waiting.back().send(post_invoke(port(), with_token(), invoke_text("version_check")));
    }
    ASSERT_TRUE(website.called_within(10s));
    EXPECT_TRUE(answers_app_info(8s));
    // They are still waiting, not refused.
    for (auto& w : waiting) {
        pollfd p{w.fd(), POLLIN, 0};
        EXPECT_EQ(::poll(&p, 1, 0), 0);
    }
}

TEST_F(DevHostProgram, SlowAndSilentClientsAreDroppedWithoutBlockingOthers) {
    start();
    // Half send nothing, half send a request head one byte at a time, forever.
    std::vector<Conn> silent, trickling;
    for (int i = 0; i < 100; ++i) silent.emplace_back(port());
    for (int i = 0; i < 100; ++i) trickling.emplace_back(port());
    const std::string head = "POST /invoke HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port()) + "\r\nX-Pad: " +
                             std::string(200, 'a');
    std::atomic<bool> stop{false};
    std::vector<bool> dropped(trickling.size(), false);
    std::thread trickle([&] {
        for (std::size_t at = 0; at < head.size() && !stop; ++at) {
            for (std::size_t i = 0; i < trickling.size(); ++i)
                if (!dropped[i] && !trickling[i].send(head.substr(at, 1))) dropped[i] = true;
            std::this_thread::sleep_for(250ms);
        }
    });
    EXPECT_TRUE(answers_app_info(5s));
    // A few seconds each, all at once: every one of them is gone well within 20 s.
    const auto until = Clock::now() + 20s;
    std::size_t gone = 0;
    for (auto& c : silent) gone += c.closed_within(until - Clock::now()) ? 1 : 0;
    EXPECT_EQ(gone, silent.size()) << "silent connections still open";
    gone = 0;
    for (auto& c : trickling) gone += c.closed_within(until - Clock::now()) ? 1 : 0;
    EXPECT_EQ(gone, trickling.size()) << "trickling connections still open";
    stop = true;
    trickle.join();
    EXPECT_TRUE(answers_app_info(5s));
}

TEST_F(DevHostProgram, EndsSoonOnASignalWithACallPending) {
    for (int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(strsignal(sig));
        SilentWebsite website;
        start(website.url());
        Conn waiting(port());
        waiting.send(post_invoke(port(), with_token(), invoke_text("version_check")));
        ASSERT_TRUE(website.called_within(10s));
        host->signal(sig);
        const auto code = host->wait_exit(2s);
        ASSERT_TRUE(code) << "still running 2 s after the signal";
        EXPECT_EQ(*code, 0);
        host.reset();
    }
}

TEST_F(DevHostProgram, KeepsItsDataFolderToItself) {
    start();
    auto second = run_program({ORVANE_DEVHOST, "--website", "https://orvane.example", "--data-dir", data().string(),
                               "--port", "0"},
                              20s);
    ASSERT_TRUE(second.code) << "the second dev host is still running";
    EXPECT_NE(*second.code, 0);
    EXPECT_EQ(second.out, "") << "it served anyway";
    EXPECT_NE(second.err.find(data().string()), std::string::npos) << second.err;
    EXPECT_NE(second.err.find("in use"), std::string::npos) << second.err;
    EXPECT_TRUE(answers_app_info(10s)) << "the first one was disturbed";

    // Once the first has ended, the folder is free again.
    host.reset();
    start();
    EXPECT_TRUE(answers_app_info(10s));
}

}  // namespace
}  // namespace orvane
