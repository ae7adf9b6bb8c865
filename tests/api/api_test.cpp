/*
 * Exercises api_post and read_json_body against a local Loopback HTTP server. Each test registers
 * handlers on srv.server(), calls srv.start(), points AppConfig::website at srv.url(), posts a
 * JSON body and reads the answer as an Envelope. The tests check the request as it arrives on the
 * wire. They check that an error status with a well-formed envelope is read like any other answer.
 * They check that malformed, oversized, silent or unreachable answers surface as http::Error,
 * which map_transport_error turns into a UserError with code bad_response or network and a fixed
 * message. Handlers run on server threads, so whatever they record is written and read under a
 * mutex.
 */
#include "api/api.h"

#include <gtest/gtest.h>

#include "support/loopback.h"
#include "support/fakes.h"

namespace orvane {
namespace {

using testing::Gate;
using testing::Loopback;

struct Seen {
    std::string method, path, accept, content_type, authorization, body;
};

// The three paths differ only in leading slashes, yet each must arrive as "/api/link.php", so the
// website and path are joined without doubling or dropping the separator. A token becomes "Bearer
// <token>"; without one, no Authorization header is sent at all.
TEST(ApiPost, BuildsTheRequestWhateverLeadingSlashesThePathHas) {
    Loopback srv;
    std::mutex mu;
    std::vector<Seen> seen;
    // ".*" catches every POST path, so a wrongly joined path is still recorded and fails the path
    // check instead of turning into a 404.
    srv.server().Post(".*", [&](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(mu);
        seen.push_back({req.method, req.path, req.get_header_value("Accept"), req.get_header_value("Content-Type"),
                        req.has_header("Authorization") ? req.get_header_value("Authorization") : "<none>",
                        req.body});
        // A minimal valid envelope, so the read below succeeds and each case is judged only on
        // what the server saw.
        res.set_content(R"({"success":true})", "application/json");
    });
    srv.start();
    AppConfig config;
    config.website = srv.url();

    struct Case {
        const char* path;
        std::optional<std::string> token;
        const char* authorization;
    };
    const Case cases[] = {
        {"api/link.php", std::nullopt, "<none>"},
        {"/api/link.php", std::string("tok-1"), "Bearer tok-1"},
        {"///api/link.php", std::nullopt, "<none>"},
    };
    for (const auto& c : cases) {
        // The body is compared byte for byte below, so it must be sent in compact form with the
        // keys in this order and the space in "d t" left as it is.
        auto r = api_post(config, c.path, c.token, Json{{"action", "status"}, {"device_token", "d t"}});
        EXPECT_TRUE(read_json_body<Envelope>(r).success) << c.path;
    }
    std::lock_guard lock(mu);  // the server's threads wrote it
    // The requests run one after another, so seen[i] belongs to cases[i].
    ASSERT_EQ(seen.size(), std::size(cases));
    for (std::size_t i = 0; i < seen.size(); ++i) {
        SCOPED_TRACE(cases[i].path);
        EXPECT_EQ(seen[i].method, "POST");
        EXPECT_EQ(seen[i].path, "/api/link.php");
        EXPECT_EQ(seen[i].accept, "application/json");
        EXPECT_EQ(seen[i].content_type, "application/json");
        EXPECT_EQ(seen[i].authorization, cases[i].authorization);
        EXPECT_EQ(seen[i].body, R"({"action":"status","device_token":"d t"})");
    }
}

// A 500 does not make api_post throw: the status stays readable and the body is still parsed, so
// the server's own message reaches the caller; the unknown "extra" key is ignored.
TEST(ApiPost, AnErrorStatusWithAValidEnvelopeIsReadLikeAnyAnswer) {
    Loopback srv;
    srv.server().Post("/api/x", [](const httplib::Request&, httplib::Response& res) {
        res.status = 500;
        res.set_content(R"({"message":"Maintenance until noon.","success":false,"extra":[1,2]})", "application/json");
    });
    srv.start();
    AppConfig config;
    config.website = srv.url();
    auto r = api_post(config, "api/x", std::nullopt, Json{{"action", "list"}});
    EXPECT_EQ(r.status(), 500);
    auto env = read_json_body<Envelope>(r);
    EXPECT_FALSE(env.success);
    EXPECT_EQ(env.message, "Maintenance until noon.");
}

TEST(ApiPost, BodiesThatAreNotTheRecordAreBadResponses) {
    struct Case {
        const char* name;
        const char* body;
    };
    // The cases are not JSON, broken JSON, a wrong top-level type, a repeated key, a wrongly typed
    // success, a null message and text after the value; each must map to the same bad_response and
    // wording.
    const Case cases[] = {
        {"HTML error page", "<html><body>502 Bad Gateway</body></html>"},
        {"empty body", ""},
        {"truncated JSON", R"({"success":true,"mess)"},
        {"not an object", R"([true,"x"])"},
        {"repeated key", R"({"success":true,"success":false})"},
        {"success of the wrong type", R"({"success":"yes"})"},
        {"null message", R"({"success":true,"message":null})"},
        {"trailing text", R"({"success":true} x)"},
    };
    Loopback srv;
    srv.server().Post(R"(/api/(\d+))", [&](const httplib::Request& req, httplib::Response& res) {
        // Each case is served at /api/<index>; the route captures the digits, so "api/3" serves
        // cases[3].
        res.set_content(cases[std::stoul(req.matches[1])].body, "text/html");
    });
    srv.start();
    AppConfig config;
    config.website = srv.url();
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        auto r = api_post(config, "api/" + std::to_string(i), std::nullopt, Json{{"action", "list"}});
        try {
            read_json_body<Envelope>(r);
            ADD_FAILURE() << "accepted";
        } catch (const http::Error& e) {
            // map_transport_error is what the user ends up seeing, so both the code and the
            // wording are checked.
            auto u = map_transport_error(e);
            EXPECT_EQ(u.code(), ErrorCode::bad_response);
            EXPECT_EQ(u.message(), "Orvane sent an unexpected response. Please try again later.");
        }
    }
}

// An answer larger than any the web API gives is refused as it streams in,
// without ever being held whole: the server is still sending when the launcher
// has given up on it.
TEST(ApiPost, AnAnswerPastTheLimitIsABadResponseReadNoFurther) {
    // The pieces are 64 KiB, and the body never becomes complete JSON, so the only thing that can
    // end the read in time is the size limit.
    constexpr std::size_t kPiece = 64 * 1024;
    constexpr std::size_t kOffered = 8 * kApiAnswerLimit;  // 128 MiB, never sent whole
    std::atomic<std::size_t> sent{0};
    Loopback srv;
    srv.server().Post("/api/huge", [&](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("application/json", [&](std::size_t, httplib::DataSink& sink) {
            static const std::string piece = "{\"message\":\"" + std::string(kPiece - 13, 'x');
            // The provider stops after kOffered bytes, or as soon as a write fails because the
            // client closed the connection; sent counts only the pieces that write accepted.
            if (sent >= kOffered || !sink.write(piece.data(), piece.size())) return false;
            sent += piece.size();
            return true;
        });
    });
    srv.start();
    AppConfig config;
    config.website = srv.url();
    auto r = api_post(config, "api/huge", std::nullopt, Json{{"action", "list"}});
    try {
        read_json_body<Envelope>(r);
        ADD_FAILURE() << "accepted";
    } catch (const http::Error& e) {
        EXPECT_EQ(map_transport_error(e).code(), ErrorCode::bad_response);
    }
    // The server is stopped before sent is read, so no provider thread is still adding to it.
    srv.stop();
    // What the kernel's buffers took in after the launcher stopped reading is
    // all that went beyond the limit.
    EXPECT_LT(sent.load(), kOffered / 2);
}

// Runs one request and one read and returns the mapped error; when nothing throws, it returns an
// internal-code error, so the caller's code check fails instead of passing by accident.
UserError failure_of(const AppConfig& config, const char* path) {
    try {
        auto r = api_post(config, path, std::nullopt, Json{{"action", "list"}});
        read_json_body<Envelope>(r);
    } catch (const http::Error& e) {
        return map_transport_error(e);
    }
    return UserError(ErrorCode::internal, "the request succeeded");
}

// The three cases are a handler that blocks before any status, a body declared as 100 bytes of
// which only "{" is sent, and a port with nothing listening; each must become the network error.
TEST(ApiPost, NoAnswerInTimeOrNoServerIsANetworkFailure) {
    // Both handlers capture the shared gate by value, so it stays alive for handlers still blocked
    // when the test ends.
    auto gate = std::make_shared<Gate>();
    Loopback srv;
    srv.server().Post("/api/silent", [gate](const httplib::Request&, httplib::Response& res) {
        gate->wait();
        res.set_content("{}", "application/json");
    });
    srv.server().Post("/api/stalls", [gate](const httplib::Request&, httplib::Response& res) {
        // The declared length makes the head arrive at once, so this case shows that the 300 ms
        // limit covers the whole body and not only the status.
        res.set_content_provider(100, "application/json", [gate](size_t, size_t, httplib::DataSink& sink) {
            sink.write("{", 1);
            gate->wait();
            return false;
        });
    });
    srv.start();

    AppConfig config;
    config.website = srv.url();
    config.api_timeout = std::chrono::milliseconds(300);  // stands in for the 20 s of the product
    AppConfig closed;
    closed.website = "http://127.0.0.1:" + std::to_string(testing::unused_port());

    struct Case {
        const char* name;
        // A reference works here because both configs outlive the loop.
        const AppConfig& config;
        const char* path;
    };
    const Case cases[] = {
        {"no status within the limit", config, "api/silent"},
        {"body not complete within the limit", config, "api/stalls"},
        {"nobody listening", closed, "api/x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto u = failure_of(c.config, c.path);
        EXPECT_EQ(u.code(), ErrorCode::network);
        EXPECT_EQ(u.message(), "Can't reach Orvane. Check your internet connection and try again.");
    }
    // Opening the gate lets the blocked handlers return, so srv can shut down when it leaves
    // scope.
    gate->open();
}

}  // namespace
}  // namespace orvane
