/*
 * Checks how fetch_range turns a range server's answers into either a body with the file's total
 * size or a coded failure message, and that a token the website refuses ends the session exactly
 * once. A fixture server with injectable faults serves one file. Each case sets a fault, fetches
 * one range through a Source that carries a bearer-token Session, and compares the outcome string
 * with the case's want. A final loop confirms that every request of every case carried the token.
 */
#include "delta/range.h"

#include <gtest/gtest.h>

#include "sync_scene.h"

namespace orvane {
namespace {

using namespace delta_test;
using Fault = RangeServer::Fault;

// Parses a case's range text: a leading dash makes a suffix of that many last bytes, so "-4" is
// suffix(4); otherwise the text splits at the dash into an inclusive span, so "2-5" is span(2, 5).
transfer::Range range_of(const std::string& text) {
    if (text.starts_with('-')) return transfer::Range::suffix(std::stoull(text.substr(1)));
    const auto dash = text.find('-');
    return transfer::Range::span(std::stoull(text.substr(0, dash)), std::stoull(text.substr(dash + 1)));
}

TEST(FetchRange, AnswersByStatusAndContentRange) {
    struct Case {
        const char* name;
        std::string range;
        std::optional<Fault> fault;
        std::string want;  // "ok" or "code: message"
        std::string body = "";
        // Left empty where the answer has no Content-Range: the body still arrives, but the file's
        // total size stays unknown.
        std::optional<std::uint64_t> total = std::nullopt;
    };
    // Twenty bytes, so "2-5" selects "2345", "-4" selects "ghij", and a suffix longer than 20
    // yields the whole file.
    const std::string file = "0123456789abcdefghij";
    const Case cases[] = {
        {"first and last byte", "2-5", std::nullopt, "ok", "2345", 20},
        {"last bytes", "-4", std::nullopt, "ok", "ghij", 20},
        {"suffix longer than the file", "-65557", std::nullopt, "ok", file, 20},
        {"206 without Content-Range", "0-1", Fault::without_content_range(), "ok", "01", std::nullopt},
        {"206 longer than asked", "0-1", Fault::longer(5),
         "bad_response: Orvane sent an unexpected response. Please try again later."},
        {"200", "0-1", Fault::whole_file(), unsupported(delta_reason::no_ranges)},
        // Other bytes than asked for: such a server is no better than one that
        // sends whole files, and the update falls back to the whole archive.
        {"206 for other bytes", "2-5", Fault::shift(), unsupported(delta_reason::no_ranges)},
        {"401", "0-1", Fault::answer(401), "session_expired: Your session has expired. Please sign in again."},
        {"403", "0-1", Fault::answer(403), "session_expired: Your session has expired. Please sign in again."},
        {"429", "0-1", Fault::answer(429), "rate_limited: Too many downloads. Please try again in a while."},
        {"416", "0-1", Fault::answer(416), "download_failed: The download failed (error 416)."},
        {"cut", "0-9", Fault::cut(3), "network: Can't reach Orvane. Check your internet connection and try again."},
    };
    RangeServer server;
    server.put("/a.zip", file);
    testing::TestCore t(server.url());
    int session_ends = 0;
    // The session hands out a fixed token and counts its own end, so each case can tell how often
    // a refusal ended it.
    const transfer::Session session{[] { return std::string("tok"); }, [&] { ++session_ends; }};
    const transfer::Source source(t.core->config, server.url("/a.zip"), session);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The request index is ignored, so every request of this case meets the same fault.
        server.faults = [&](std::size_t) { return c.fault; };
        RangeBody got;
        session_ends = 0;
        EXPECT_EQ(outcome_of([&] { got = *fetch_range(source, range_of(c.range)); }), c.want);
        // The website refused its own token: the session ends here, once.
        EXPECT_EQ(session_ends, c.want.starts_with("session_expired") ? 1 : 0);
        // A failing case has no body or total to compare.
        if (c.want != "ok") continue;
        EXPECT_EQ(got.body, c.body);
        EXPECT_EQ(got.total, c.total);
    }
    for (const auto& r : server.requests()) EXPECT_EQ(r.authorization, "Bearer tok");
}

TEST(FetchRange, NoServerIsANetworkFailure) {
    testing::TestCore t;
    // Nothing listens on this port, so the connection is refused rather than answered.
    const std::string url = "http://127.0.0.1:" + std::to_string(testing::unused_port()) + "/a.zip";
    const transfer::Source source(t.core->config, url, {});
    EXPECT_EQ(outcome_of([&] { fetch_range(source, transfer::Range::span(0, 1)); }),
              "network: Can't reach Orvane. Check your internet connection and try again.");
}

}  // namespace
}  // namespace orvane
