/*
 * Tests version_check against a loopback HTTP server. VersionServer answers the version path with
 * a status and JSON body that the test can change, and it records the last request. Each case
 * points a fresh TestCore at that server and seeds PendingUpdate with kPrevious. It then checks
 * the command's compact JSON result and whether an offer is left afterwards. Answers that parse
 * replace or clear the seeded offer, while every failure throws a network UserError and leaves the
 * seeded offer in place.
 */
#include "version/version_check.h"

#include <gtest/gtest.h>

#include <future>

#include "app/bridge.h"
#include "base/user_error.h"
#include "support/fakes.h"
#include "support/loopback.h"

namespace orvane {
namespace {

using testing::Loopback;
using testing::TestCore;

// The version endpoint answering the status and body a test sets.
struct VersionServer {
    // The answer is set before the handler is registered and the server is started, so even the
    // first request gets the given status and body.
    VersionServer(int s = 200, std::string b = "") {
        set(s, std::move(b));
        server.server().Get("/api/apps/orvane-desktop/version.php",
                            [this](const httplib::Request& req, httplib::Response& res) {
                                // The handler runs on the server's thread, so mu guards status,
                                // body and seen, which set() and the test's own reads also touch.
                                std::lock_guard lock(mu);
                                // The whole request is copied, so its headers can still be checked
                                // after version_check returns.
                                seen = req;
                                res.status = status;
                                res.set_content(body, "application/json");
                            });
        server.start();
    }
    void set(int s, std::string b) {
        std::lock_guard lock(mu);
        status = s;
        body = std::move(b);
    }
    Loopback server;
    std::mutex mu;
    int status = 200;
    std::string body;
    httplib::Request seen;
};

// The seeded offer has version "0.9", which no answer contains, so a surviving "0.9" shows the
// offer was left untouched.
const UpdateOffer kPrevious{"0.9", "/old.bin", std::string(64, 'a'), 1};

void set_offer(Core& core, std::optional<UpdateOffer> o) {
    // These helpers take pending_update.mu, the same lock that guards the offer for the code under
    // test.
    std::lock_guard lock(core.pending_update.mu);
    core.pending_update.offer = std::move(o);
}
std::optional<UpdateOffer> offer(Core& core) {
    std::lock_guard lock(core.pending_update.mu);
    return core.pending_update.offer;
}

// A well-formed entry with url, a 64-character digest and size 42, spliced into the bodies under
// downloads.
const std::string kLinux = R"({"url":"/dl/OrvaneDesktop.bin","sha256":")" + std::string(64, 'b') + R"(","size":42})";

TEST(VersionCheck, Verdicts) {
    struct Case {
        const char* name;
        std::string body;
        const char* want;       // the command's result
        bool offer_afterwards;  // PendingUpdate holds an offer
    };
    // Versions are compared as exact text against "1.0.9", the version in the User-Agent, so a
    // trailing space already counts as different. A non-string value is reported as its compact
    // JSON, so 2 becomes "2" and null becomes "null". can_update and the offer follow only the
    // linux entry, and even an unusable url or digest still counts.
    const Case cases[] = {
        {"same version, installers ignored", R"({"latest_version":"1.0.9","downloads":{"linux":)" + kLinux + "}}",
         R"({"status":"allowed"})", false},
        {"older version still requires an update", R"({"latest_version":"1.0.8"})",
         R"({"status":"update_required","latest_version":"1.0.8","can_update":false})", false},
        {"white space differs", R"({"latest_version":"1.0.9 "})",
         R"({"status":"update_required","latest_version":"1.0.9 ","can_update":false})", false},
        {"a number", R"({"latest_version":2})",
         R"({"status":"update_required","latest_version":"2","can_update":false})", false},
        {"a fraction", R"({"latest_version":1.5})",
         R"({"status":"update_required","latest_version":"1.5","can_update":false})", false},
        {"null", R"({"latest_version":null})",
         R"({"status":"update_required","latest_version":"null","can_update":false})", false},
        {"an object", R"({"latest_version":{"a":[1,true]}})",
         R"({"status":"update_required","latest_version":"{\"a\":[1,true]}","can_update":false})", false},
        {"installer for this platform", R"({"latest_version":"2.0.1","downloads":{"linux":)" + kLinux + "}}",
         R"({"status":"update_required","latest_version":"2.0.1","can_update":true})", true},
        {"installers for other platforms only",
         R"({"latest_version":"2.0.1","downloads":{"macos":)" + kLinux + R"(,"windows":)" + kLinux + "}}",
         R"({"status":"update_required","latest_version":"2.0.1","can_update":false})", false},
        {"unusable url and digest are still an offer",
         R"({"latest_version":"2","downloads":{"linux":{"url":"ftp://x","sha256":"zz","size":0,"extra":1}}})",
         R"({"status":"update_required","latest_version":"2","can_update":true})", true},
    };
    // One server serves every case; set() swaps its answer, and a new TestCore per case keeps
    // state from carrying over.
    VersionServer server;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.set(200, c.body);
        TestCore t(server.server.url());
        // Because every case starts with an offer, offer_afterwards false proves that an answer
        // which parses clears it.
        set_offer(*t.core, kPrevious);
        EXPECT_EQ(json::compact(version_check(*t.core)), c.want);
        EXPECT_EQ(offer(*t.core).has_value(), c.offer_afterwards);
    }
}

TEST(VersionCheck, OfferCarriesTheInstallerForThisPlatform) {
    VersionServer server(200, R"({"latest_version":"2.0.1","downloads":{"linux":)" + kLinux + "}}");
    TestCore t(server.server.url());
    version_check(*t.core);
    auto o = offer(*t.core);
    ASSERT_TRUE(o);
    EXPECT_EQ(o->version, "2.0.1");
    EXPECT_EQ(o->url, "/dl/OrvaneDesktop.bin");
    EXPECT_EQ(o->sha256, std::string(64, 'b'));
    EXPECT_EQ(o->size, 42u);
    std::lock_guard lock(server.mu);
    // The request asks for uncached JSON, names the launcher and its version, and carries no
    // credentials.
    EXPECT_EQ(server.seen.get_header_value("Accept"), "application/json");
    EXPECT_EQ(server.seen.get_header_value("Cache-Control"), "no-cache");
    EXPECT_EQ(server.seen.get_header_value("User-Agent"), "OrvaneLauncher/1.0.9");
    EXPECT_FALSE(server.seen.has_header("Authorization"));
}

TEST(VersionCheck, EveryFailureIsNetworkAndKeepsThePreviousOffer) {
    struct Case {
        const char* name;
        int status;
        std::string body;
    };
    // Bad statuses, including 304, and bodies that are not exactly valid fail the same way. This
    // holds even when the malformed installer entry belongs to another platform or a key repeats.
    const Case cases[] = {
        {"404", 404, R"({"latest_version":"1.0.9"})"},
        {"500", 500, R"({"latest_version":"1.0.9"})"},
        {"304", 304, ""},
        {"extra characters after the body", 200, R"({"latest_version":"1.0.9"} x)"},
        {"no latest_version", 200, R"({"downloads":{}})"},
        {"negative size", 200, R"({"latest_version":"2","downloads":{"linux":{"url":"/u","sha256":"a","size":-1}}})"},
        {"missing sha256", 200, R"({"latest_version":"2","downloads":{"linux":{"url":"/u","size":1}}})"},
        {"size as text", 200, R"({"latest_version":"2","downloads":{"linux":{"url":"/u","sha256":"a","size":"1"}}})"},
        {"downloads null", 200, R"({"latest_version":"2","downloads":null})"},
        {"a malformed entry of another platform", 200,
         R"({"latest_version":"2","downloads":{"macos":{"url":1,"sha256":"a","size":1}}})"},
        {"repeated key", 200, R"({"latest_version":"2","latest_version":"1.0.9"})"},
        {"not JSON", 200, "<html>maintenance</html>"},
    };
    VersionServer server;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.set(c.status, c.body);
        TestCore t(server.server.url());
        set_offer(*t.core, kPrevious);
        try {
            version_check(*t.core);
            FAIL() << "answered";
        } catch (const UserError& e) {
            EXPECT_EQ(e.code(), ErrorCode::network);
            EXPECT_EQ(e.message(), "An Internet connection is required. Check your connection and try again.");
        }
        // After each failure the seeded offer is still there unchanged.
        auto o = offer(*t.core);
        ASSERT_TRUE(o);
        EXPECT_EQ(o->version, "0.9");
    }
}

TEST(VersionCheck, NoServerIsNetwork) {
    // No server listens on an unused port, so the connection fails; the Bridge reports this as a
    // failed Outcome whose code is "network".
    TestCore t("http://127.0.0.1:" + std::to_string(testing::unused_port()));
    Bridge bridge(*t.core);
    std::promise<Outcome> p;
    // The promise blocks this thread until the Bridge's callback delivers the outcome.
    bridge.invoke("version_check", nullptr, [&](Outcome o) { p.set_value(o); });
    auto o = p.get_future().get();
    EXPECT_FALSE(o.ok);
    EXPECT_EQ(o.value["code"], "network");
}

}  // namespace
}  // namespace orvane
