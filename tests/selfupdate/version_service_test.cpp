// The dev service's version endpoint and launcher installer, in-process, seen
// by a plain HTTP client and by the launcher's own version check and update.
#include <gtest/gtest.h>
#include <httplib.h>

#include "base/sha256.h"
#include "base/user_error.h"
#include "devservice/service.h"
#include "platform/files.h"
#include "support/fakes.h"
#include "updater/update_install.h"
#include "version/version_check.h"

namespace orvane {
namespace {

devservice::Options quick() {
    devservice::Options o;
    o.keep_alive_timeout_seconds = 1;  // stop() waits for the client's idle connections
    return o;
}

// Hex SHA-256 of the bytes, the form in which the offer's sha256 field is compared.
std::string sha256_of(std::string_view bytes) {
    Sha256 h;
    h.update(bytes);
    return h.hex_digest();
}

// The client is built in SetUp after start() so that it uses the port the running service listens
// on. state() goes straight to the in-process service, so a test can change the answers between
// requests.
struct VersionService : ::testing::Test {
    void SetUp() override {
        service.start();
        client = std::make_unique<httplib::Client>("127.0.0.1", service.port());
    }
    devservice::State& state() { return service.state(); }
    // Parses the body of a GET. A status other than 200 is recorded as a failure, with the path
    // named.
    Json get_json(const std::string& path) {
        auto r = client->Get(path);
        EXPECT_TRUE(r);
        EXPECT_EQ(r->status, 200) << path;
        return json::parse(r->body);
    }
    // Posts to the /control/version endpoints and returns the parsed answer. A status other than
    // 200 prints the body, so the service's reason shows in the failure.
    Json control(const std::string& name, const Json& body) {
        auto r = client->Post("/control/version/" + name, json::compact(body), "application/json");
        EXPECT_TRUE(r);
        EXPECT_EQ(r->status, 200) << name << ": " << r->body;
        return json::parse(r->body);
    }

    devservice::DevService service{quick()};
    std::unique_ptr<httplib::Client> client;
};

TEST_F(VersionService, NamesTheLauncherVersionAndServesThePublishedInstaller) {
    const char* kPath = "/api/apps/orvane-desktop/version.php";
    // Before a publish, the endpoint names 1.0.9 and has no downloads key.
    EXPECT_EQ(client->Get(kPath)->body, R"({"latest_version":"1.0.9"})");

    state().publish_launcher("1.1.0");
    const Json body = get_json(kPath);
    const Json& linux_installer = body["downloads"]["linux"];
    EXPECT_EQ(body["latest_version"], "1.1.0");
    // Exactly one platform entry, linux, is offered.
    EXPECT_EQ(body["downloads"].size(), 1u) << body.dump();
    EXPECT_EQ(linux_installer["url"], "/launcher/OrvaneDesktop_v1.1.0");

    // The offer describes the bytes actually served, and those are the program.
    auto download = client->Get(linux_installer["url"].get<std::string>());
    ASSERT_TRUE(download);
    EXPECT_EQ(download->status, 200);
    // EXPECT_EQ would print both binaries on a mismatch; this form prints only the message.
    EXPECT_TRUE(download->body == read_file(ORVANE_SAMPLE_INSTALLER_FILE)) << "served bytes differ from the program";
    EXPECT_EQ(linux_installer["size"].get<std::uint64_t>(), download->body.size());
    // Size and digest are checked against the bytes actually received, not against values built
    // into the test.
    EXPECT_EQ(linux_installer["sha256"], sha256_of(download->body));
    EXPECT_EQ(client->Get("/launcher/OrvaneDesktop_v1.0.9")->status, 404) << "only the current installer";

    // The same through the control endpoints a demo or a browser test uses.
    EXPECT_EQ(json::compact(control("publish", Json{{"version", "1.2.0"}, {"installer", false}})),
              R"({"latest_version":"1.2.0"})");
    // With installer false, the offer carries no downloads and the 1.2.0 installer path answers
    // 404.
    EXPECT_EQ(client->Get("/launcher/OrvaneDesktop_v1.2.0")->status, 404);
    control("publish", Json{{"version", "1.3.0"}});
    control("fault", Json{{"status", 503}});
    // The fault status replaces the version answer. reset then drops both the fault and the
    // published 1.3.0, and the endpoint goes back to 1.0.9.
    EXPECT_EQ(client->Get(kPath)->status, 503);
    control("reset", Json::object());
    EXPECT_EQ(client->Get(kPath)->body, R"({"latest_version":"1.0.9"})");
    EXPECT_EQ(client->Post("/control/version/publish", "{}", "application/json")->status, 400) << "version is required";
}

// Each switch brings out one of the launcher's failures, and none of them
// ever starts an installer.
TEST_F(VersionService, SwitchesBringOutTheLaunchersFailures) {
    // Used to point the installer URL at localhost on the same port: the same server, but a
    // different origin from 127.0.0.1.
    const std::string port = std::to_string(service.port());
    const UserError corrupted(ErrorCode::corrupted, "The update download was damaged. Please try again.");
    const UserError offline(ErrorCode::network, "An Internet connection is required. Check your connection and try again.");
    struct Case {
        const char* name;
        devservice::LauncherFault fault;
        UserError want;
        // The version-check cases expect offline; the rest expect update_install to throw the
        // listed error.
        bool check_fails;  // the version check itself fails; otherwise update_install does
    };
    // Starts from a default LauncherFault and changes it through `set`, so each case differs from
    // a clean offer in one way only.
    auto fault = [](auto set) {
        devservice::LauncherFault f;
        set(f);
        return f;
    };
    const Case cases[] = {
        {"status 500", fault([](auto& f) { f.status = 500; }), offline, true},
        {"negative size in the body",
         fault([](auto& f) {
             // A well-formed offer except for size -1; the digest has the length of a hex SHA-256,
             // so only the size is wrong.
             f.body = R"({"latest_version":"1.1.0","downloads":{"linux":{"url":"/x","sha256":")" +
                      std::string(64, 'a') + R"(","size":-1}}})";
         }),
         offline, true},
        {"wrong digest", fault([](auto& f) { f.wrong_sha256 = true; }), corrupted, false},
        {"offer one byte larger than served", fault([](auto& f) { f.size_offset = 1; }), corrupted, false},
        {"offer one byte smaller than served", fault([](auto& f) { f.size_offset = -1; }), corrupted, false},
        {"installer on another origin", fault([&](auto& f) { f.origin = "http://localhost:" + port; }),
         UserError(ErrorCode::bad_update, "This update is misconfigured on Orvane. Please try again later."), false},
        {"installer missing", fault([](auto& f) { f.installer_status = 404; }),
         UserError(ErrorCode::download_failed, "The update couldn't be downloaded (error 404)."), false},
    };
    // Published once; each case then swaps only the fault.
    state().publish_launcher("1.1.0");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh TestCore per case, so the recorded installer starts and exit code belong to this
        // case alone.
        testing::TestCore t(service.url());
        state().set_launcher_fault(c.fault);
        try {
            const Json verdict = version_check(*t.core);
            // ASSERT returns from the whole test. A check that should have failed but passed ends
            // the loop there.
            ASSERT_FALSE(c.check_fails) << verdict.dump();
            EXPECT_EQ(json::compact(verdict), R"({"status":"update_required","latest_version":"1.1.0","can_update":true})");
            update_install(*t.core);
            // Reached only when update_install returns without throwing, and every case expects a
            // UserError.
            ADD_FAILURE() << "update_install succeeded";
        } catch (const UserError& e) {
            EXPECT_EQ(e, c.want) << e.code() << ": " << e.message();
        }
        // Whatever the failure, no installer was started and no exit code was recorded.
        EXPECT_TRUE(t.starter->starts().empty());
        EXPECT_FALSE(t.exit->code());
    }
}

}  // namespace
}  // namespace orvane
