// The one transfer path against servers that misbehave the way real networks
// and download hosts do: silence, redirects elsewhere and into clear text,
// refusals from hosts that never saw the token, parts of other bytes.
#include "api/transfer.h"

#include <gtest/gtest.h>

#include <atomic>

#include "helpers.h"
#include "support/fakes.h"
#include "support/loopback.h"
#include "support/outcome.h"
#include "support/stall_limit.h"

namespace orvane {
namespace {

using testing::Gate;
using testing::Loopback;

using api_test::kNetwork;
using api_test::pump_all;
using testing::outcome_of;

// A server that sends the head and `sent` bytes of a longer body, then holds
// the connection open without a word until the gate opens; or, with
// `before_head`, answers nothing at all.
struct SilentServer {
    Gate release;  // outlives the server, whose handlers it lets go
    Loopback server;
    std::string body = std::string(1000, 'x');

    SilentServer() {
        server.server().Get("/head", [this](const httplib::Request&, httplib::Response& res) {
            release.wait();
            res.set_content("late", "text/plain");
        });
        server.server().Get("/body", [this](const httplib::Request&, httplib::Response& res) {
            // The head promises 2000 bytes but only the first 1000 are sent, so the client keeps
            // waiting for a body it has partly received.
            res.set_content_provider(body.size() * 2, "application/zip",
                                     [this](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                         // The first call has offset 0 and sends the whole body;
                                         // the next call, at offset 1000, blocks until release
                                         // opens.
                                         if (offset == 0) return sink.write(body.data(), body.size());
                                         release.wait();
                                         return false;
                                     });
        });
        server.start();
    }
    // The destructor body runs before any member is destroyed, so handlers blocked in wait() are
    // released before the server is torn down.
    ~SilentServer() { release.open(); }
};

// With stall_timeout set to the test limit, both a missing head and a body that stops partway must
// fail as the network error. In the body case, the 1000 bytes that came before the silence must
// already have reached the callback.
TEST(Transfer, ASilentServerFailsAsANetworkFailureAtTheStallLimit) {
    SilentServer silent;
    testing::TestCore t(silent.server.url());
    t.core->config.stall_timeout = testing::kTestStallLimit;
    struct Case {
        const char* name;
        std::string path;
        std::string received;  // before the silence
    };
    for (const Case& c : {Case{"before the head", "/head", ""}, Case{"inside the body", "/body", silent.body}}) {
        SCOPED_TRACE(c.name);
        const transfer::Source source(t.core->config, silent.server.url(c.path), {});
        std::string delivered;
        EXPECT_EQ(outcome_of([&] {
                      auto stream = transfer::Stream::open(source, std::nullopt, {});
                      ASSERT_TRUE(stream);
                      Meter meter([] { return std::chrono::steady_clock::now(); }, std::chrono::milliseconds(200),
                                  [](std::uint64_t, std::uint64_t) {});
                      // An empty interrupt never fires, so only the stall limit can end this wait.
                      transfer::pump(*stream, nullptr, meter, {}, [&](std::string&& piece, bool) {
                          delivered += piece;
                          return true;
                      });
                  }),
                  kNetwork);
        EXPECT_EQ(delivered, c.received) << "what came before the silence was handed on";
    }
}

// An hour-long stall limit leaves the interrupt as the only way out. For the head, stop is set
// before open, which must then return an empty stream rather than throw. For the body, the
// callback sets stop once all 1000 bytes have arrived, so pump reports interrupted with everything
// before the pause delivered.
TEST(Transfer, EveryWaitGivesUpWhenInterruptedWhateverTheServerDoes) {
    SilentServer silent;  // silent for as long as the test runs: its stall limit is never reached
    testing::TestCore t(silent.server.url());
    t.core->config.stall_timeout = std::chrono::hours(1);
    std::atomic<bool> stop{false};
    const http::Interrupt interrupt = [&] { return stop.load(); };

    // Waiting for the head.
    const transfer::Source head(t.core->config, silent.server.url("/head"), {});
    stop = true;
    EXPECT_FALSE(transfer::Stream::open(head, std::nullopt, interrupt));

    // Waiting inside the body: what arrived before the silence is delivered,
    // then the wait ends on the interrupt.
    stop = false;
    const transfer::Source body(t.core->config, silent.server.url("/body"), {});
    auto stream = transfer::Stream::open(body, std::nullopt, interrupt);
    ASSERT_TRUE(stream);
    std::string delivered;
    Meter meter([] { return std::chrono::steady_clock::now(); }, std::chrono::milliseconds(200),
                [](std::uint64_t, std::uint64_t) {});
    const auto how = transfer::pump(*stream, nullptr, meter, interrupt, [&](std::string&& piece, bool) {
        delivered += piece;
        if (delivered.size() == silent.body.size()) stop = true;  // the player presses Pause now
        return true;
    });
    EXPECT_EQ(how, transfer::Pumped::interrupted);
    EXPECT_EQ(delivered, silent.body);
    // The meter counted exactly the 1000 bytes that pump passed on.
    EXPECT_EQ(meter.done(), silent.body.size());
}

// The website and another host, each recording the Authorization it got.
struct TwoOrigins {
    Loopback site, other;
    std::mutex mu;
    std::vector<std::string> seen;  // "site /path <auth>" in order

    // Called from the servers' threads, so the append happens under mu; "-" stands for a request
    // without an Authorization header.
    void record(const char* who, const httplib::Request& req) {
        std::lock_guard lock(mu);
        seen.push_back(std::string(who) + " " + req.path + " " +
                       (req.has_header("Authorization") ? req.get_header_value("Authorization") : "-"));
    }
    TwoOrigins() {
        other.server().Get("/file", [this](const httplib::Request& req, httplib::Response& res) {
            record("other", req);
            res.set_content("payload", "application/zip");
        });
        other.server().Get("/expired", [this](const httplib::Request& req, httplib::Response& res) {
            record("other", req);
            res.status = 401;
        });
        other.server().Get("/back", [this](const httplib::Request& req, httplib::Response& res) {
            record("other", req);
            res.set_redirect(site.url("/file"));
        });
        other.start();
        // /to/<word> redirects to the same path on the other host, and that host's /back redirects
        // to the website's /file.
        site.server().Get(R"(/to/(\w+))", [this](const httplib::Request& req, httplib::Response& res) {
            record("site", req);
            res.set_redirect(other.url("/" + std::string(req.matches[1])));
        });
        site.server().Get("/here", [this](const httplib::Request& req, httplib::Response& res) {
            record("site", req);
            res.set_redirect("/file");
        });
        site.server().Get("/file", [this](const httplib::Request& req, httplib::Response& res) {
            record("site", req);
            res.set_content("home", "application/zip");
        });
        site.server().Get("/expired", [this](const httplib::Request& req, httplib::Response& res) {
            record("site", req);
            res.status = 403;
        });
        site.start();
    }
};

// The Session's first function supplies the token and its second ends the session. The token goes
// only with requests on the website's origin, and once a redirect has left the website it is not
// sent again, even on the way back. Only a 403 from the website to a request carrying the token
// ends the session; a 401 elsewhere becomes a download failure that names its status.
TEST(Transfer, TheTokenStaysOnTheWebsiteAndOnlyTheWebsiteEndsTheSession) {
    TwoOrigins hosts;
    testing::TestCore t(hosts.site.url());
    int ended = 0;
    const transfer::Session session{[] { return std::string("s3cret"); }, [&] { ++ended; }};
    struct Case {
        const char* name;
        std::string url;
        std::string want;  // "ok: body" or "code: message"
        std::vector<std::string> seen;
        int ended;
    };
    const Case cases[] = {
        {"on the website", hosts.site.url("/here"), "ok: home",
         {"site /here Bearer s3cret", "site /file Bearer s3cret"}, 0},
        {"redirected to another host", hosts.site.url("/to/file"), "ok: payload",
         {"site /to/file Bearer s3cret", "other /file -"}, 0},
        {"away and back: the hop back is not the website's", hosts.site.url("/to/back"), "ok: home",
         {"site /to/back Bearer s3cret", "other /back -", "site /file -"}, 0},
        {"another host refuses a request that had no token", hosts.site.url("/to/expired"),
         "download_failed: The download failed (error 401).", {"site /to/expired Bearer s3cret", "other /expired -"},
         0},
        {"a host that never saw the token", hosts.other.url("/expired"),
         "download_failed: The download failed (error 401).", {"other /expired -"}, 0},
        {"the website refuses its token", hosts.site.url("/expired"),
         "session_expired: Your session has expired. Please sign in again.", {"site /expired Bearer s3cret"}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            // seen and ended are reset for each case, so each case's expectations cover only its
            // own requests.
            std::lock_guard lock(hosts.mu);
            hosts.seen.clear();
        }
        ended = 0;
        std::string body;
        const std::string got = outcome_of([&] {
            const transfer::Source source(t.core->config, c.url, session);
            auto stream = transfer::Stream::open(source, std::nullopt, {});
            body = pump_all(*stream).bytes;
        });
        EXPECT_EQ(got == "ok" ? "ok: " + body : got, c.want);
        std::lock_guard lock(hosts.mu);
        EXPECT_EQ(hosts.seen, c.seen);
        EXPECT_EQ(ended, c.ended);
    }
}

// The handler always sends five bytes with status 206 and the case's Content-Range, and
// Stream::open classes the answer as part or other_part by comparing that header with the range
// asked for.
TEST(Transfer, APartMustBeThePartAskedFor) {
    Loopback srv;
    std::string content_range;
    srv.server().Get("/part", [&](const httplib::Request& req, httplib::Response& res) {
        // Answered as written here, not sliced again by the library.
        const_cast<httplib::Request&>(req).ranges.clear();
        res.status = 206;
        res.set_header("Content-Range", content_range);
        res.set_content("01234", "application/zip");
    });
    srv.start();
    testing::TestCore t(srv.url());
    const transfer::Source source(t.core->config, srv.url("/part"), {});
    struct Case {
        std::optional<transfer::Range> asked;
        std::string content_range;
        bool right;  // the part asked for, or other bytes
    };
    const Case cases[] = {
        {transfer::Range::from(10), "bytes 10-14/15", true},
        {transfer::Range::from(10), "bytes 0-4/15", false},
        {transfer::Range::span(5, 9), "bytes 5-9/20", true},
        {transfer::Range::span(5, 9), "bytes 6-10/20", false},
        {transfer::Range::suffix(5), "bytes 15-19/20", true},
        {transfer::Range::suffix(5), "bytes 10-14/20", false},  // not the end of the file
        {transfer::Range::suffix(5), "bytes 10-19/20", false},  // more than the last five
        {transfer::Range::span(5, 9), "bytes 5-25/20", false},  // past its own total
        {std::nullopt, "bytes 3-7/20", false},                  // a part nobody asked for
        {transfer::Range::span(5, 9), "bytes */20", true},      // names no span: judged by its length
    };
    for (const auto& c : cases) {
        // The range's text() labels the case, and a missing range is labelled "everything".
        SCOPED_TRACE(c.content_range + " for " + (c.asked ? c.asked->text() : "everything"));
        content_range = c.content_range;
        auto stream = transfer::Stream::open(source, c.asked, {});
        ASSERT_TRUE(stream);
        EXPECT_EQ(stream->answer(), c.right ? transfer::Answer::part : transfer::Answer::other_part);
    }
}

// A header always yields a result: when the span cannot be read, first and last are empty but the
// total is still taken. The failing spans are backwards, not a number, in a unit other than bytes,
// or one past the largest uint64_t; "*" as the total leaves it empty.
TEST(ContentRange, ReadsTheSpanAndTheTotal) {
    struct Case {
        std::string header;
        std::optional<std::uint64_t> first, last, total;
    };
    const Case cases[] = {
        {"bytes 0-9/1234", 0, 9, 1234},
        {"bytes 5-5/*", 5, 5, std::nullopt},
        {"bytes */1234", std::nullopt, std::nullopt, 1234},
        {"bytes 9-0/1234", std::nullopt, std::nullopt, 1234},  // backwards: no span
        {"bytes 0-x/1234", std::nullopt, std::nullopt, 1234},
        {"items 0-9/1234", std::nullopt, std::nullopt, 1234},
        {"bytes 0-18446744073709551616/1234", std::nullopt, std::nullopt, 1234},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.header);
        const auto got = transfer::parse_content_range(c.header);
        ASSERT_TRUE(got);
        EXPECT_EQ(got->first, c.first);
        EXPECT_EQ(got->last, c.last);
        EXPECT_EQ(got->total, c.total);
    }
}

}  // namespace
}  // namespace orvane
