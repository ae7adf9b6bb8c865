// games_list against the dev service: the listing as the service sends it,
// the filter, the table swap, and every status rule.
#include <gtest/gtest.h>

#include "auth/session.h"
#include "devservice/games_catalogue.h"
#include "devservice/service.h"
#include "games/catalogue.h"
#include "games/helpers.h"
#include "games/signed_in_service.h"

namespace orvane {
namespace {

using games_test::call;
using games_test::error_of;

// Fixture on a signed-in dev service. answer() replaces the games endpoint's reply with a fault,
// table_slugs() copies the library's catalogue table, and signed_in() checks whether a session
// token is still stored.
struct CatalogueTest : games_test::SignedInService {

    // The listing answers this instead of the real catalogue.
    void answer(int status, std::string body, std::string type = "application/json") {
        devservice::Fault f;
        f.status = status;
        f.body = std::move(body);
        f.content_type = std::move(type);
        // The fault is keyed by path. The status test clears faults at the start of each case, so
        // one case's answer never reaches the next.
        state().set_fault("/api/app/games.php", f);
    }
    std::vector<std::string> table_slugs() {
        // The copy is made under catalogue_mu. The map iterates by key, so the slugs come back
        // sorted, which the expected lists rely on.
        std::lock_guard lock(core().library.catalogue_mu);
        std::vector<std::string> out;
        for (const auto& [slug, g] : core().library.catalogue) out.push_back(slug);
        return out;
    }
    bool signed_in() { return t->credentials->get(kTokenService, kTokenAccount).has_value(); }
};

TEST_F(CatalogueTest, ListsWhatTheServiceOffersForThisPlatform) {
    Outcome o = call(core(), "games_list");
    ASSERT_TRUE(o.ok) << error_of(o);
    // The listing keeps the service's order (ember-trail, tiny-orbit, then the game without a
    // build). The table, a map, holds the same games sorted by slug.
    ASSERT_EQ(o.value.size(), 3u);

    // Every game carries all ten keys in order; missing values come back as null.
    const std::vector<std::string> keys = {"slug",     "name",     "tagline",    "description", "cover_url",
                                           "hero_url", "page_url", "age_rating", "platforms",   "build"};
    for (const auto& g : o.value) {
        std::vector<std::string> got;
        // Walking the object's keys checks their order as well as their presence.
        for (auto it = g.begin(); it != g.end(); ++it) got.push_back(it.key());
        EXPECT_EQ(got, keys) << g.dump();
    }
    auto ember = state().games().offered("ember-trail");
    ASSERT_TRUE(ember);
    const Json& b = o.value[0]["build"];
    EXPECT_EQ(b["version"], "1.0");
    EXPECT_EQ(b["size"], ember->size);
    EXPECT_EQ(b["sha256"], ember->sha256);
    EXPECT_EQ(b["executable"], "bin/ember-trail");
    // A build sent without size and sha256 is written back with both as null.
    const Json& tiny = o.value[1]["build"];
    // Five keys: the missing size and sha256 are written out as null rather than left out.
    EXPECT_EQ(tiny.size(), 5u);
    EXPECT_TRUE(tiny["size"].is_null());
    EXPECT_TRUE(tiny["sha256"].is_null());
    EXPECT_EQ(tiny["download_url"], "/downloads/tiny-orbit/1.0.zip");
    // A game without a build is listed and kept.
    EXPECT_TRUE(o.value[2]["build"].is_null());
    EXPECT_EQ(table_slugs(), (std::vector<std::string>{"ember-trail", "quiet-harbor", "tiny-orbit"}));
    // catalogue_build reads the stored table. It is empty for a game listed without a build.
    EXPECT_FALSE(catalogue_build(core().library, "quiet-harbor"));
    EXPECT_EQ(catalogue_build(core().library, "ember-trail")->version, "1.0");

    // What was asked: this platform, with the session.
    auto requests = state().requests();
    ASSERT_FALSE(requests.empty());
    const auto& r = requests.back();
    EXPECT_EQ(r.path, "/api/app/games.php");
    // The body names only the action and the platform; the user is known from the Bearer token.
    EXPECT_EQ(Json::parse(r.body), (Json{{"action", "list"}, {"platform", "linux"}}));
    auto auth = r.headers.find("Authorization");
    ASSERT_NE(auth, r.headers.end());
    EXPECT_EQ(auth->second, "Bearer " + token);

    // The service switches its offer: the next listing and the table follow.
    ASSERT_TRUE(state().games().offer("1.1"));
    o = call(core(), "games_list");
    ASSERT_TRUE(o.ok) << error_of(o);
    EXPECT_EQ(o.value[0]["build"]["version"], "1.1");
    EXPECT_EQ(catalogue_build(core().library, "tiny-orbit")->version, "1.1");
}

TEST_F(CatalogueTest, StatusRulesAndUnreadableAnswersLeaveTheTableAlone) {
    struct Case {
        const char* name;
        int status;
        std::string body;
        std::string type;
        std::string expected;
        bool signs_out;
    };
    const std::string valid = R"({"success":true,"games":[{"slug":"a","name":"A"}]})";
    // Errors read "code: message". A 401 signs out even with a well-formed list, and success false
    // without a message yields an empty message. HTML, a build without executable, a null success
    // and a repeated key are all bad_response.
    const std::vector<Case> cases = {
        {"401 with a valid list still signs out", 401, valid, "application/json",
         "session_expired: Your session has expired. Please sign in again.", true},
        {"404", 404, "{}", "application/json",
         "games_unavailable: The game library isn't available on Orvane yet.", false},
        {"428", 428, "{}", "application/json",
         "legal_acceptance_required: Accept the updated Terms on 127.0.0.1 to keep using your account.", false},
        {"500 with the service's text", 500, R"({"success":false,"message":"Down for repairs."})", "application/json",
         "games_failed: Down for repairs.", false},
        {"success false without a message", 200, "{}", "application/json", "games_failed: ", false},
        {"500 with an HTML page", 500, "<html>oops</html>", "text/html",
         "bad_response: Orvane sent an unexpected response. Please try again later.", false},
        {"a build without executable", 200,
         R"({"success":true,"games":[{"slug":"a","name":"A","build":{"version":"1","download_url":"/a.zip"}}]})",
         "application/json", "bad_response: Orvane sent an unexpected response. Please try again later.", false},
        {"null success", 200, R"({"success":null,"games":[]})", "application/json",
         "bad_response: Orvane sent an unexpected response. Please try again later.", false},
        {"a repeated key", 200, R"({"success":true,"success":true})", "application/json",
         "bad_response: Orvane sent an unexpected response. Please try again later.", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        state().clear_faults();
        // Each case starts signed in, with a profile on disk and a good listing, so the table
        // holds three games before the faulty answer. signs_out is then checked against both the
        // token and profile.json.
        store_token(core(), token);
        save_profile(core(), Profile{1001, "demo", {}, {}, {}}, true);
        ASSERT_TRUE(call(core(), "games_list").ok);
        answer(c.status, c.body, c.type);
        Outcome o = call(core(), "games_list");
        EXPECT_EQ(error_of(o), c.expected);
        // Every failure keeps the last good table, including those that sign out.
        EXPECT_EQ(table_slugs().size(), 3u) << "a failure must leave the last good table";
        EXPECT_EQ(signed_in(), !c.signs_out);
        EXPECT_EQ(std::filesystem::exists(t->data_dir() / "profile.json"), !c.signs_out);
    }
}

TEST_F(CatalogueTest, RealRefusalsOfTheService) {
    // Here the real service refuses rather than an injected fault, and the same error texts come
    // back.
    state().set_legal_pending(true);
    EXPECT_EQ(error_of(call(core(), "games_list")),
              "legal_acceptance_required: Accept the updated Terms on 127.0.0.1 to keep using your account.");
    state().set_legal_pending(false);

    // A revoked token makes the service answer 401, which removes the stored session.
    state().revoke(token);
    EXPECT_EQ(error_of(call(core(), "games_list")), "session_expired: Your session has expired. Please sign in again.");
    EXPECT_FALSE(signed_in());
    // Signed out now: the next call never reaches the service, and still says
    // why (a call that ran beside the first must not report that nobody signed in).
    const std::size_t asked = state().requests().size();
    EXPECT_EQ(error_of(call(core(), "games_list")), "session_expired: Your session has expired. Please sign in again.");
    // The request count is unchanged, which shows the second call was answered locally.
    EXPECT_EQ(state().requests().size(), asked);

    store_token(core(), token);
    // The token is stored again so the call tries the network, and the stopped service makes it
    // fail with the network error.
    service.stop();
    EXPECT_EQ(error_of(call(core(), "games_list")),
              "network: Can't reach Orvane. Check your internet connection and try again.");
}

TEST_F(CatalogueTest, KeepsOnlySlugsThatMayBecomePaths) {
    // Dropped slugs have a space, upper case, no text, 41 characters, or a slash and dots. Kept
    // slugs use lower-case letters, digits, dash and underscore, up to 40 characters.
    const std::string body = R"({"success":true,"games":[
        {"slug":"ok-game_2","name":"kept"},
        {"slug":"has space","name":"dropped"},
        {"slug":"Upper","name":"dropped"},
        {"slug":"","name":"dropped"},
        {"slug":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa","name":"41 characters, dropped"},
        {"slug":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa","name":"40 characters, kept"},
        {"slug":"../x","name":"dropped"},
        {"slug":"ok-game_2","name":"second entry","build":{"version":"2","download_url":"/b.zip","executable":"b"}}
    ]})";
    answer(200, body);
    Outcome o = call(core(), "games_list");
    ASSERT_TRUE(o.ok) << error_of(o);
    std::vector<std::string> names;
    for (const auto& g : o.value) names.push_back(g["name"]);
    // The listing returns both entries for the repeated slug, while the table keeps one per slug.
    EXPECT_EQ(names, (std::vector<std::string>{"kept", "40 characters, kept", "second entry"}));
    // The table holds each slug once; the later entry wins.
    EXPECT_EQ(table_slugs().size(), 2u);
    EXPECT_EQ(catalogue_build(core().library, "ok-game_2")->version, "2");

    // An answer that is only {"success": true} empties the table.
    answer(200, R"({"success":true})");
    o = call(core(), "games_list");
    ASSERT_TRUE(o.ok) << error_of(o);
    EXPECT_EQ(o.value, Json::array());
    EXPECT_TRUE(table_slugs().empty());
}

}  // namespace
}  // namespace orvane
