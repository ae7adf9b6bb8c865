/*
 * Tests http::send and the response it returns against Loopback servers. send takes a Request
 * (url, method, body, headers, bearer, timeout, receive_buffer) and Settings and yields a response
 * whose status and headers are available at once. Its body is consumed through next_chunk,
 * read_all, buffered and cancel. The tests cover default headers, redirects capped at ten hops,
 * keeping the bearer token to the request's origin, refusing header values that would break the
 * request, connection reuse, a bounded body queue under a slow reader, concurrent transfers,
 * cancelling mid-stream and bodies cut short.
 */
#include "api/http.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "helpers.h"
#include "support/loopback.h"
#include "support/eventually.h"
#include "support/fakes.h"

namespace orvane {
namespace {

using testing::Gate;
using api_test::get;
using api_test::settings;
using testing::Loopback;

// Byte i of a body is (i * 7 + i / 251) mod 256: a pattern in which a lost,
// repeated or reordered chunk shows up.
std::string pattern(std::size_t n) {
    std::string s(n, '\0');
    // Because 7 is odd, i*7 alone repeats every 256 bytes; the i/251 term shifts the sequence
    // every 251 bytes, so the pattern does not recur with the same period. Byte 250 is 1750 mod
    // 256 = 214, and byte 251 is 1758 mod 256 = 222.
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
    return s;
}

TEST(HttpClient, SendsTheUserAgentAndAcceptsAnythingUnlessTheCallerSaysOtherwise) {
    Loopback srv;
    std::mutex mu;
    std::vector<std::pair<std::string, std::string>> seen;  // user agent, every Accept joined
    srv.server().Get("/h", [&](const httplib::Request& req, httplib::Response& res) {
        std::string accept;
        for (std::size_t i = 0; i < req.get_header_value_count("Accept"); ++i)
            accept += (i ? "|" : "") + req.get_header_value("Accept", i);
        std::lock_guard lock(mu);
        seen.emplace_back(req.get_header_value("User-Agent"), accept);
        res.set_content("ok", "text/plain");
    });
    srv.start();

    auto plain = http::send(get(srv.url("/h")), settings());
    EXPECT_EQ(plain.status(), 200);
    EXPECT_EQ(plain.read_all(), "ok");
    auto own = get(srv.url("/h"));
    own.headers = {{"Accept", "application/json"}};
    // Reading the body to its end completes the exchange before the recorded vector is inspected.
    http::send(own, settings()).read_all();

    std::lock_guard lock(mu);  // the server's threads wrote it
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].first, "OrvaneLauncher/1.0.9");
    EXPECT_EQ(seen[0].second, "*/*");
    EXPECT_EQ(seen[1].first, "OrvaneLauncher/1.0.9");
    EXPECT_EQ(seen[1].second, "application/json") << "the caller's Accept replaces the default";
}

// /hop/n redirects to /hop/n-1, so /hop/10 takes ten redirects and succeeds, while /hop/11 takes
// eleven and must throw. The response handed over carries only the final answer's headers.
TEST(HttpClient, HandsOverTheFinalAnswerOfARedirectChainAndStopsAfterTen) {
    Loopback srv;
    srv.server().Get(R"(/hop/(\d+))", [&](const httplib::Request& req, httplib::Response& res) {
        int n = std::stoi(req.matches[1]);
        if (n == 0) {
            res.set_header("X-Final", "yes");
            res.set_content("landed", "text/plain");
        } else {
            res.set_header("X-Hop", std::to_string(n));
            res.set_redirect("/hop/" + std::to_string(n - 1));
        }
    });
    srv.start();

    auto ten = http::send(get(srv.url("/hop/10")), settings());
    EXPECT_EQ(ten.status(), 200);
    EXPECT_EQ(ten.header("x-final"), "yes") << "header names compare without case";
    EXPECT_EQ(ten.header("X-Hop"), std::nullopt) << "headers of the redirects are not the answer's";
    EXPECT_EQ(ten.read_all(), "landed");

    EXPECT_THROW(http::send(get(srv.url("/hop/11")), settings()), http::Error);
}

// /away redirects to the other server, which differs only by port; /here redirects on the same
// server. The bearer header must follow only the second redirect.
TEST(HttpClient, AuthorizationGoesOnlyToTheRequestsOrigin) {
    Loopback other;
    std::mutex mu;
    std::vector<std::string> other_auth;
    other.server().Get("/landing", [&](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(mu);
        other_auth.push_back(req.has_header("Authorization") ? req.get_header_value("Authorization") : "<none>");
        res.set_content("elsewhere", "text/plain");
    });
    other.start();

    Loopback site;
    std::vector<std::string> site_auth;
    site.server().Get("/away", [&](const httplib::Request&, httplib::Response& res) {
        res.set_redirect(other.url("/landing"));
    });
    site.server().Get("/here", [&](const httplib::Request&, httplib::Response& res) { res.set_redirect("/landing"); });
    site.server().Get("/landing", [&](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(mu);
        site_auth.push_back(req.has_header("Authorization") ? req.get_header_value("Authorization") : "<none>");
        res.set_content("home", "text/plain");
    });
    site.start();

    auto away = get(site.url("/away"));
    away.bearer = "s3cret";
    EXPECT_EQ(http::send(away, settings()).read_all(), "elsewhere");
    auto here = get(site.url("/here"));
    here.bearer = "s3cret";
    EXPECT_EQ(http::send(here, settings()).read_all(), "home");

    std::lock_guard lock(mu);  // the servers' threads wrote them
    EXPECT_EQ(other_auth, std::vector<std::string>{"<none>"}) << "another port is another origin";
    EXPECT_EQ(site_auth, std::vector<std::string>{"Bearer s3cret"});
}

// Each case would end a header line or a header name early. send must throw before anything
// reaches the server, as hits staying at 0 shows.
TEST(HttpClient, RefusesHeaderValuesThatWouldEndTheLine) {
    Loopback srv;
    std::atomic<int> hits{0};
    srv.server().Get("/h", [&](const httplib::Request&, httplib::Response& res) {
        ++hits;
        res.set_content("ok", "text/plain");
    });
    srv.start();
    struct Case {
        const char* name;
        std::optional<std::string> bearer;
        http::Headers headers;
    };
    // The NUL token is built with an explicit length of 3, because a C string would stop at the
    // '\0'.
    const Case cases[] = {
        {"token with CR LF", std::string("t\r\nX-Injected: 1"), {}},
        {"token with NUL", std::string("t\0u", 3), {}},
        {"header value with LF", std::nullopt, {{"X-A", "a\nX-Injected: 1"}}},
        {"header name with colon", std::nullopt, {{"X-A: b", "c"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = get(srv.url("/h"));
        r.bearer = c.bearer;
        r.headers = c.headers;
        EXPECT_THROW(http::send(r, settings()), http::Error);
    }
    EXPECT_EQ(hits.load(), 0) << "nothing was sent";
}

// Ten requests to one host, alternating GET and POST, each read to its end before the next one is
// sent, must all share the single connection that srv.connections() counts.
TEST(HttpClient, RepeatedRequestsToOneHostShareOneConnection) {
    Loopback srv;
    srv.server().Get("/small", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("tiny", "text/plain");
    });
    srv.server().Post("/api", [](const httplib::Request& req, httplib::Response& res) {
        res.set_content(req.body, "application/json");
    });
    srv.start();
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(http::send(get(srv.url("/small")), settings()).read_all(), "tiny");
        http::Request post = get(srv.url("/api"));
        post.method = "POST";
        post.body = "{\"n\":" + std::to_string(i) + "}";
        EXPECT_EQ(http::send(post, settings()).read_all(), *post.body);
    }
    EXPECT_EQ(srv.connections(), 1u);
}

// The body is 3 MiB plus 17 bytes, so it does not end on a chunk boundary. Nothing is read until
// buffered() reaches the case's limit; then the queue is drained while the largest buffered size
// and the largest chunk are tracked.
TEST(HttpClient, AConsumerThatLagsGetsEveryByteInOrderWhileTheQueueStaysBounded) {
    const std::string body = pattern(3 * 1024 * 1024 + 17);
    Loopback srv;
    srv.server().Get("/big", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(body, "application/octet-stream");
    });
    srv.start();

    struct Case {
        const char* name;
        std::optional<std::size_t> receive_buffer;
        std::size_t full;  // the queue's limit
        std::size_t most;  // the limit plus the one chunk that may land as the pause begins
    };
    const std::size_t big = 128 * 1024;
    // "most" allows one chunk beyond the limit. With 16 KiB chunks that is kBodyQueueLimit +
    // 16384; with a 128 KiB receive_buffer the queue holds 256 KiB, and at most 384 KiB is
    // allowed.
    for (const Case& c : {Case{"16 KiB chunks", std::nullopt, http::kBodyQueueLimit, http::kBodyQueueLimit + 16 * 1024},
                          Case{"128 KiB chunks: room for two", big, 2 * big, 3 * big}}) {
        SCOPED_TRACE(c.name);
        auto request = get(srv.url("/big"));
        request.receive_buffer = c.receive_buffer;
        auto r = http::send(request, settings());
        // Read nothing until the queue is full: the transfer must then be held back
        // rather than the queue growing.
        testing::eventually([&] { return r.buffered() >= c.full; }, std::chrono::seconds(10),
                            std::chrono::milliseconds(10));
        ASSERT_GE(r.buffered(), c.full) << "the queue never filled";
        std::string got;
        std::size_t most = 0, largest = 0;
        // next_chunk returns an empty optional once the body has ended.
        while (auto chunk = r.next_chunk()) {
            most = std::max(most, r.buffered());
            largest = std::max(largest, chunk->size());
            got += *chunk;
        }
        EXPECT_LE(most, c.most);
        // No chunk may exceed the receive buffer, which defaults to 16 KiB.
        EXPECT_LE(largest, c.receive_buffer.value_or(16 * 1024));
        if (c.receive_buffer) {
            EXPECT_GT(largest, 16u * 1024) << "the pieces that waited were not joined";
        }
        ASSERT_EQ(got.size(), body.size());
        // The comparison goes inside EXPECT_TRUE so that a failure does not print two 3 MiB
        // strings.
        EXPECT_TRUE(got == body) << "bytes lost, repeated or out of order";
    }
}

// Eight threads each fetch a distinct length, 300 KiB plus i*4099 bytes; for example, i=2 gives
// 307200 + 8198 = 315398. The server derives the body from the path, so each thread checks its own
// body against pattern(n).
TEST(HttpClient, ManyTransfersAtOnceEachGetTheirOwnBody) {
    Loopback srv;
    srv.server().Get(R"(/b/(\d+))", [&](const httplib::Request& req, httplib::Response& res) {
        auto n = static_cast<std::size_t>(std::stoul(req.matches[1]));
        res.set_content(pattern(n), "application/octet-stream");
    });
    srv.start();
    std::vector<std::future<bool>> results;
    for (std::size_t i = 0; i < 8; ++i) {
        std::size_t n = 300 * 1024 + i * 4099;
        // srv is captured by reference; every future is collected with get() below, before srv
        // goes out of scope.
        results.push_back(std::async(std::launch::async, [&srv, n] {
            return http::send(get(srv.url("/b/" + std::to_string(n))), settings()).read_all() == pattern(n);
        }));
    }
    for (auto& f : results) EXPECT_TRUE(f.get());
}

// The server streams 16 KiB blocks without end. After one chunk, cancel() must close the
// connection, so the server's next write fails and opens gone, and any later next_chunk throws.
TEST(HttpClient, DroppingAResponseMidStreamEndsTheTransferAtOnce) {
    Loopback srv;
    auto gone = std::make_shared<Gate>();
    srv.server().Get("/endless", [gone](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("application/octet-stream", [gone](size_t, httplib::DataSink& sink) {
            std::string block(16 * 1024, 'x');
            if (!sink.write(block.data(), block.size())) {
                gone->open();  // the client hung up
                return false;
            }
            return true;
        });
    });
    srv.server().Get("/small", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("tiny", "text/plain");
    });
    srv.start();

    auto r = http::send(get(srv.url("/endless")), settings());
    ASSERT_TRUE(r.next_chunk().has_value());
    r.cancel();
    EXPECT_THROW(r.next_chunk(), http::Error);
    EXPECT_TRUE(gone->wait_for(std::chrono::seconds(10))) << "the server still streams into the dropped connection";
    // The next request still goes through.
    EXPECT_EQ(http::send(get(srv.url("/small")), settings()).read_all(), "tiny");
}

// The head promises 1000 bytes, but the provider sends 500 and then returns false, which drops the
// connection. The 200 status has already arrived, so the failure shows up only while reading, and
// it must be of kind transport.
TEST(HttpClient, ABodyCutShortIsATransportFailure) {
    Loopback srv;
    srv.server().Get("/short", [](const httplib::Request&, httplib::Response& res) {
        res.set_content_provider(1000, "application/json", [](size_t offset, size_t, httplib::DataSink& sink) {
            if (offset > 0) return false;  // the connection goes down after half the body
            std::string half(500, ' ');
            sink.write(half.data(), half.size());
            return true;
        });
    });
    srv.start();
    auto r = http::send(get(srv.url("/short")), settings());
    EXPECT_EQ(r.status(), 200);
    try {
        r.read_all();
        FAIL() << "a short body counted as complete";
    } catch (const http::Error& e) {
        EXPECT_EQ(e.kind, http::Error::Kind::transport);
    }
}

}  // namespace
}  // namespace orvane
