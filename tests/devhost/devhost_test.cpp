/*
 * Runs an in-process DevHost on a loopback port and drives it over HTTP with an httplib client,
 * checking its command answers, its refusals of strangers and of malformed requests, and its event
 * stream. SetUp binds the host, starts run() on an async thread and only then makes the client on
 * the bound port(). TearDown stops the host and waits for run() to return. The stream test ends
 * the host itself, so it leaves a ready future behind for TearDown to wait on.
 */
#include "dev/dev_host.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <future>
#include <thread>

#include "platform/files.h"
#include "platform/memory/memory_credentials.h"
#include "support/eventually.h"
#include "support/fakes.h"

namespace orvane {
namespace {

using testing::TempDir;

class DevHostTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The data folder sits under the fixture's own temp dir, and credentials are kept in
        // memory only.
        devhost::Options opt;
        opt.config.website = "https://orvane.example";
        opt.config.data_dir = dir.path() / "data";
        opt.config.temp_dir = dir.path();
        opt.credentials = std::make_shared<platform::MemoryCredentialStore>();
        host = std::make_unique<devhost::DevHost>(std::move(opt));
        // bind() comes before run() and before the client is made, so port() already names the
        // listening socket.
        host->bind();
        served = std::async(std::launch::async, [this] { return host->run(); });
        client = std::make_unique<httplib::Client>("127.0.0.1", host->port());
        client->set_read_timeout(30, 0);
    }
    void TearDown() override {
        host->stop();
        served.wait();
    }

    // The body and token are sent exactly as given, so tests can send broken JSON or a wrong
    // token.
    httplib::Result invoke(const std::string& body, const std::string& token) {
        return client->Post("/invoke", {{"X-Orvane-Token", token}}, body, "application/json");
    }
    // A command error still comes back as HTTP 200; it travels in the JSON body as {"err":...}.
    Json invoke_ok(const std::string& cmd, const Json& args) {
        auto r = invoke(json::compact(Json{{"cmd", cmd}, {"args", args}}), host->token());
        EXPECT_TRUE(r);
        EXPECT_EQ(r->status, 200);
        return json::parse(r->body);
    }

    TempDir dir;
    std::unique_ptr<devhost::DevHost> host;
    std::future<int> served;
    std::unique_ptr<httplib::Client> client;
};

TEST_F(DevHostTest, AnswersCommandsThroughItsContract) {
    EXPECT_EQ(host->page_url(), "http://127.0.0.1:" + std::to_string(host->port()) + "/?token=" + host->token());
    EXPECT_EQ(host->token().size(), 64u);

    EXPECT_EQ(json::compact(invoke_ok("app_info", Json::object())),
              R"({"ok":{"version":"1.0.9","platform":"linux","website":"https://orvane.example"}})");
    // With no settings.json yet, the limit reads as its default of 0.
    EXPECT_EQ(json::compact(invoke_ok("settings_get", Json::object())), R"({"ok":{"download_limit_mbps":0}})");
    EXPECT_EQ(json::compact(invoke_ok("settings_set_download_limit", Json{{"mbps", 250}})),
              R"({"ok":{"download_limit_mbps":250}})");
    EXPECT_EQ(read_file(dir.path() / "data" / "settings.json"), "{\n  \"download_limit_mbps\": 250\n}");
    // 10001 is one past the 10000 limit, so the command answers with a coded "invalid" error. A
    // negative value is refused earlier, as plain text.
    EXPECT_EQ(json::compact(invoke_ok("settings_set_download_limit", Json{{"mbps", 10001}})),
              R"({"err":{"code":"invalid","message":"Choose a limit up to 10000 Mbps."}})");
    EXPECT_EQ(json::compact(invoke_ok("open_website", Json{{"path", "https://evil.example/"}})),
              R"({"err":{"code":"invalid","message":"Invalid link."}})");
    // A bridge refusal is plain text, not a UserError.
    auto bad = invoke_ok("settings_set_download_limit", Json{{"mbps", -1}});
    ASSERT_TRUE(bad["err"].is_string()) << bad.dump();
    EXPECT_NE(bad["err"].get<std::string>().find("mbps"), std::string::npos);
}

TEST_F(DevHostTest, RefusesStrangers) {
    const std::string body = R"({"cmd":"app_info","args":{}})";
    struct Case {
        const char* name;
        httplib::Headers headers;
        int status;
    };
    const std::string port = std::to_string(host->port());
    const Case cases[] = {
        {"no token", {}, 401},
        {"wrong token", {{"X-Orvane-Token", std::string(64, 'a')}}, 401},
        {"foreign Host", {{"X-Orvane-Token", host->token()}, {"Host", "evil.example:" + port}}, 403},
        {"foreign Origin", {{"X-Orvane-Token", host->token()}, {"Origin", "http://evil.example"}}, 403},
        {"own Origin", {{"X-Orvane-Token", host->token()}, {"Origin", "http://127.0.0.1:" + port}}, 200},
        {"localhost Host", {{"X-Orvane-Token", host->token()}, {"Host", "localhost:" + port}}, 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = client->Post("/invoke", c.headers, body, "application/json");
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, c.status);
    }
    // The event stream needs the token; the page and its files hold no secret
    // and need none, and nothing leaves a cookie.
    EXPECT_EQ(client->Get("/events")->status, 401);
    for (const std::string& target : {std::string("/"), "/?token=" + host->token()}) {
        SCOPED_TRACE(target);
        auto page = client->Get(target);
        EXPECT_EQ(page->status, 200);
        EXPECT_NE(page->get_header_value("Content-Security-Policy").find("default-src 'self'"), std::string::npos);
        EXPECT_FALSE(page->has_header("Set-Cookie"));
    }
    // Malformed requests are answered, not crashed on.
    auto r = invoke("{not json", host->token());
    EXPECT_EQ(r->status, 400);
    r = invoke(R"({"args":{}})", host->token());
    EXPECT_EQ(r->status, 400);
}

TEST_F(DevHostTest, StreamsEventsAndEndsOnExitRequest) {
    std::promise<std::string> got;
    std::atomic<bool> connected{false};
    std::thread reader([&] {
        httplib::Client sse("127.0.0.1", host->port());
        sse.set_read_timeout(30, 0);
        std::string seen;
        bool done = false;
        // Chunks are appended because an event may arrive split. Returning false ends the Get once
        // the whole event, up to its closing "}\n\n", has been seen.
        sse.Get("/events?token=" + host->token(), [&](const char* data, size_t n) {
            seen.append(data, n);
            if (seen.find(": connected") != std::string::npos) connected = true;
            // Requiring "\n\n" before "event:" matches only at an event boundary, after the ":
            // connected" line.
            if (!done && seen.find("\n\nevent: game-progress") != std::string::npos &&
                seen.find("}\n\n", seen.find("event: game-progress")) != std::string::npos) {
                done = true;
                got.set_value(seen.substr(seen.find("event: game-progress")));
                return false;
            }
            return true;
        });
        // If the stream ends without the event, the text seen so far is set, so the future still
        // becomes ready and the EXPECT shows what came.
        if (!done) got.set_value(seen);
    });
    // The event is emitted only after ": connected" has arrived, so the stream is open when it is
    // sent.
    testing::eventually([&] { return connected.load(); });
    host->core().emit("game-progress", Json{{"slug", "g"}, {"phase", "downloading"}});
    auto f = got.get_future();
    ASSERT_EQ(f.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(f.get(), "event: game-progress\ndata: {\"slug\":\"g\",\"phase\":\"downloading\"}\n\n");
    reader.join();

    // The exit code passed here becomes run()'s return value, checked below as 3.
    host->core().platform.exit->request_exit(3);
    ASSERT_EQ(served.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(served.get(), 3);
    // get() has used up the future, so a ready deferred one replaces it for TearDown's wait().
    served = std::async(std::launch::deferred, [] { return 0; });
}

}  // namespace
}  // namespace orvane
