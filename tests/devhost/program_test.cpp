// The real orvane-devhost program on loopback sockets, as a stranger, a
// careless client or a flood meets it: what it refuses before reading a body,
// how many event streams and waiting calls it takes while still answering, how
// it treats clients that send slowly or nothing, how it ends on a signal, and
// that it keeps its data folder to itself. Every wait is bounded; the bounds
// are far above what a working host needs and far below what a stuck one takes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "devhost/wire.h"
#include "platform/files.h"

namespace orvane {
namespace {

using namespace wire;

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

// A data folder whose lock file cannot be taken (a folder, a link or a pipe
// in its place) is not served: the dev host names the folder and why, and
// ends with 1 before it prints an address.
TEST_F(DevHostProgram, ServesNoFolderItCannotLock) {
    struct Case {
        const char* name;
        void (*make)(const fs::path& lock);
        const char* reason;
    };
    const Case cases[] = {
        {"a folder", [](const fs::path& p) { fs::create_directories(p / "x"); }, "directory"},
        {"a link", [](const fs::path& p) { fs::create_symlink("/nowhere", p); }, "link"},
        {"a pipe", [](const fs::path& p) { ::mkfifo(p.c_str(), 0600); }, "not a regular file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(data());
        fs::create_directories(data());
        c.make(data() / "launcher.lock");
        auto run = run_program({ORVANE_DEVHOST, "--website", "https://orvane.example", "--data-dir", data().string(),
                                "--port", "0"},
                               20s);
        ASSERT_TRUE(run.code) << "it is still running";
        EXPECT_EQ(*run.code, 1);
        EXPECT_EQ(run.out, "") << "it served anyway";
        EXPECT_NE(run.err.find("the data folder " + data().string() + " cannot be locked"), std::string::npos)
            << run.err;
        EXPECT_NE(run.err.find(c.reason), std::string::npos) << run.err;
    }
}

// A lock file left by a start with other rights: the folder is open to this
// user, the lock file is not. As root, which opens anything, the dev host is
// started as another user instead (with setpriv).
TEST_F(DevHostProgram, ServesNoFolderWhoseLockFileHasOtherRights) {
    fs::create_directories(data());
    fs::permissions(data(), fs::perms::all);
    fs::permissions(dir.path(), fs::perms::all);
    write_file(data() / "launcher.lock", "window\n");
    fs::permissions(data() / "launcher.lock", ::geteuid() == 0 ? fs::perms::owner_read | fs::perms::owner_write
                                                               : fs::perms::none);
    std::vector<std::string> args = {ORVANE_DEVHOST, "--website", "https://orvane.example", "--data-dir",
                                     data().string(), "--port", "0"};
    if (::geteuid() == 0) {
        if (!fs::exists("/usr/bin/setpriv")) GTEST_SKIP() << "setpriv is not installed";
        args.insert(args.begin(), {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
    }
    auto run = run_program(args, 20s);
    ASSERT_TRUE(run.code) << "it is still running";
    EXPECT_EQ(*run.code, 1);
    EXPECT_EQ(run.out, "") << "it served anyway";
    EXPECT_NE(run.err.find("the data folder " + data().string() + " cannot be locked"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("Permission denied"), std::string::npos) << run.err;
}

}  // namespace
}  // namespace orvane
