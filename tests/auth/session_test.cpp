/*
 * Tests the session layer: reading and storing the token through the platform credential store,
 * reading and writing profile.json, and the calls that combine them (load_profile,
 * session_validate, sign_out). Tests without a service build a TestCore, while those that talk to
 * the website use the ServiceTest fixture, whose state() opens and revokes sessions, injects
 * faults and lists received requests. BrokenStore swaps out the working credential store to show
 * how each CredentialError kind becomes a UserError. Throughout, a session exists only when both a
 * token and a profile exist, and a session the service ended keeps being reported as expired until
 * the next sign-in or sign-out.
 */
#include "auth/session.h"

#include <gtest/gtest.h>

#include "auth/fixture.h"
#include "base/user_error.h"
#include "games/catalogue.h"
#include "platform/files.h"
#include "support/file_size_limit.h"
#include "support/loopback.h"
#include "support/outcome.h"

namespace orvane {
namespace {

using platform::CredentialError;
using testing::ServiceTest;
using testing::TestCore;

// kAda is the profile that kAdaFile encodes; its absent picture URL appears there as null.
const Profile kAda{42, "ada", std::string("ada@example.org"), std::nullopt, std::string("en")};

// profile.json as the launcher writes it, byte for byte.
constexpr const char* kAdaFile =
    "{\n  \"account_id\": 42,\n  \"username\": \"ada\",\n  \"email\": \"ada@example.org\",\n"
    "  \"profile_picture_url\": null,\n  \"preferred_language\": \"en\"\n}";

// A credential store whose every operation fails in one way (what a store on
// another system or a locked keyring does; the real no-bus case runs in test_keyring).
class BrokenStore : public platform::CredentialStore {
public:
    // Every operation throws through fail(), except that set() with kind read throws a write
    // error. That lets the test tell the message for a failed save ("disk full") apart from the
    // one for a failed read ("locked").
    explicit BrokenStore(CredentialError::Kind k) : kind(k) {}
    std::optional<std::string> get(const std::string&, const std::string&) override { fail(); }
    void set(const std::string&, const std::string&, const std::string&) override {
        if (kind == CredentialError::Kind::read) throw CredentialError(CredentialError::Kind::write, "disk full");
        fail();
    }
    void remove(const std::string&, const std::string&) override { fail(); }
    // kind is read by fail() to choose both the thrown kind and its text: open gives "no bus", and
    // any other kind gives "locked".
    CredentialError::Kind kind;

private:
    // [[noreturn]] lets get() end without a return statement even though it returns an optional.
    [[noreturn]] void fail() { throw CredentialError(kind, kind == CredentialError::Kind::open ? "no bus" : "locked"); }
};

// write creates any missing parent directories first, because a test may plant a profile before
// the data directory exists.
void write(const std::filesystem::path& p, const std::string& text) {
    std::filesystem::create_directories(p.parent_path());
    write_file(p, text);
}

using testing::error_of;

TEST(Tokens, ReadStoreAndTheirFailuresStayApart) {
    TestCore t;
    // With no token stored, reading reports signed_out with the sign-in prompt, not a keychain
    // error.
    EXPECT_EQ(error_of([&] { read_token(*t.core); }), UserError(ErrorCode::signed_out, "Sign in to continue."));
    store_token(*t.core, "tok-1");
    store_token(*t.core, "tok-2");
    // A second store replaces the first, so only the latest token is read back.
    EXPECT_EQ(read_token(*t.core), "tok-2");

    struct Case {
        const char* name;
        CredentialError::Kind kind;
        UserError read, store;
    };
    const Case cases[] = {
        {"store cannot be opened", CredentialError::Kind::open,
         UserError(ErrorCode::keychain, "The system keychain is unavailable: no bus"),
         UserError(ErrorCode::keychain, "The system keychain is unavailable: no bus")},
        {"entry cannot be read or written", CredentialError::Kind::read,
         UserError(ErrorCode::keychain, "The system keychain is unavailable: locked"),
         UserError(ErrorCode::keychain, "Couldn't save your session: disk full")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Once the store is replaced on the same core, the earlier token becomes unreachable, so
        // every result in this iteration comes from BrokenStore.
        t.core->platform.credentials = std::make_shared<BrokenStore>(c.kind);
        EXPECT_EQ(error_of([&] { read_token(*t.core); }), c.read);
        EXPECT_EQ(error_of([&] { store_token(*t.core, "secret-token"); }), c.store);
        // Clearing the session must succeed even when every store operation throws.
        EXPECT_NO_THROW(clear_session(*t.core));
    }
}

TEST(Profiles, AreWrittenByteExactAndReadInBothForms) {
    TestCore t;
    // The token is stored first because, as SessionGet shows, load_profile returns a profile only
    // when a token is also present.
    store_token(*t.core, "tok");
    save_profile(*t.core, kAda, /*create_data_dir=*/true);
    // The saved file must match kAdaFile byte for byte: two-space indent, declared key order, and
    // null for an absent optional.
    EXPECT_EQ(read_file(t.data_dir() / "profile.json"), kAdaFile);
    EXPECT_EQ(load_profile(*t.core), kAda);

    struct Case {
        const char* name;
        const char* text;
        std::optional<Profile> want;  // nothing: damaged
    };
    const Profile bare{7, "x", std::nullopt, std::nullopt, std::nullopt};
    // The array form is positional and must hold exactly five values. The object form tolerates
    // any order and unknown keys but refuses a repeated key, a missing username, and an account id
    // that is not a whole JSON integer.
    const Case cases[] = {
        {"array of five", R"([42,"ada","ada@example.org",null,"en"])", kAda},
        {"keys in any order, unknown ignored", R"({"preferred_language":"en","x":1,"username":"ada","account_id":42,"email":"ada@example.org"})", kAda},
        {"optional keys absent", R"({"account_id":7,"username":"x"})", bare},
        {"array of four", R"([7,"x",null,null])", std::nullopt},
        {"array of six", R"([7,"x",null,null,null,null])", std::nullopt},
        {"repeated key", R"({"account_id":7,"username":"x","username":"y"})", std::nullopt},
        {"no username", R"({"account_id":7})", std::nullopt},
        {"account id as text", R"({"account_id":"7","username":"x"})", std::nullopt},
        {"fractional account id", R"({"account_id":7.5,"username":"x"})", std::nullopt},
        {"not JSON", "account 7", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The same profile.json is overwritten in each iteration, while the token stored above
        // remains, so load_profile always reaches the file.
        write(t.data_dir() / "profile.json", c.text);
        if (c.want) {
            EXPECT_EQ(load_profile(*t.core), c.want);
        } else {
            auto e = error_of([&] { load_profile(*t.core); });
            EXPECT_EQ(e.code(), ErrorCode::io);
            EXPECT_EQ(e.message().rfind("A local data file is damaged: ", 0), 0u) << e.message();
            // A damaged file is reported with the io code and left in place, not deleted.
            EXPECT_TRUE(std::filesystem::exists(t.data_dir() / "profile.json")) << "a damaged file stays";
        }
    }
}

TEST(Profiles, AWriteStoppedHalfwayLeavesTheOldFile) {
    TestCore t;
    store_token(*t.core, "tok");
    save_profile(*t.core, kAda, /*create_data_dir=*/true);
    Profile renamed = kAda;
    renamed.username = "ada lovelace";
    {
        // Room for a fraction of the file: the write stops in the middle.
        testing::FileSizeLimit limit(40);
        // The limit lives inside the braces, so it applies only to this save, which fails with io.
        // The save at the end of the test runs without it.
        EXPECT_EQ(error_of([&] { save_profile(*t.core, renamed, false); }).code(), ErrorCode::io);
    }
    // The old bytes survive the stopped write, so the save does not leave a half-written
    // profile.json behind.
    EXPECT_EQ(read_file(t.data_dir() / "profile.json"), kAdaFile) << "the stored profile survives a failed write";
    EXPECT_EQ(load_profile(*t.core), kAda);
    save_profile(*t.core, renamed, false);
    EXPECT_EQ(load_profile(*t.core), renamed);
}

// The table shows that load_profile yields a profile only when the token and the profile both
// exist and the store works. A profile without a readable token is removed, while a token without
// a profile is kept.
TEST(SessionGet, IsASessionOnlyWithBothTokenAndProfile) {
    struct Case {
        const char* name;
        bool token;
        bool profile;
        std::shared_ptr<platform::CredentialStore> store;  // replaces the working one
        bool want_profile;
        bool file_after;
    };
    const Case cases[] = {
        {"neither", false, false, nullptr, false, false},
        {"profile without token", false, true, nullptr, false, false},
        {"token without profile", true, false, nullptr, false, false},
        {"both", true, true, nullptr, true, true},
        {"store unavailable", true, true, std::make_shared<BrokenStore>(CredentialError::Kind::open), false, false},
        {"entry unreadable", true, true, std::make_shared<BrokenStore>(CredentialError::Kind::read), false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestCore t;
        if (c.token) store_token(*t.core, "tok");
        if (c.profile) save_profile(*t.core, kAda, true);
        if (c.store) t.core->platform.credentials = c.store;
        auto got = load_profile(*t.core);
        EXPECT_EQ(got.has_value(), c.want_profile);
        EXPECT_EQ(std::filesystem::exists(t.data_dir() / "profile.json"), c.file_after);
        if (!c.profile) {
            // With no profile saved, not even the data directory may be created.
            EXPECT_FALSE(std::filesystem::exists(t.data_dir())) << "touched nothing";
        }
        // The token is checked only with the working store, since reading through a BrokenStore
        // would throw.
        if (c.token && !c.store) {
            EXPECT_EQ(read_token(*t.core), "tok") << "a token without profile stays";
        }
    }
}

// Each test starts signed in: the fixture opens a service session, stores its token, and plants
// kAdaFile as a stored profile that differs from the service's account.
struct SessionValidate : ServiceTest {
    std::string token;
    void SetUp() override {
        ServiceTest::SetUp();
        token = state().open_session();
        store_token(core(), token);
        // The stored profile is older than the service's account.
        write(profile_path(), kAdaFile);
    }
};

TEST_F(SessionValidate, RefreshesTheProfileFromTheService) {
    devservice::Account a = state().account();
    a.account_id = 42;
    a.username = "ada_lovelace";
    a.email = std::nullopt;  // null: the stored email stays
    a.profile_picture_url = "https://img.example/ada.png";
    a.preferred_language = std::nullopt;
    state().set_account(a);
    // Open the session for the changed account id.
    token = state().open_session();
    store_token(core(), token);

    // The expected profile merges both sources: username and picture come from the service, while
    // email and language, sent as null, keep their stored values.
    Profile want{42, "ada_lovelace", std::string("ada@example.org"), std::string("https://img.example/ada.png"),
                 std::string("en")};
    EXPECT_EQ(session_validate(core()), want);
    EXPECT_EQ(load_profile(core()), want);
    EXPECT_EQ(read_file(profile_path()),
              "{\n  \"account_id\": 42,\n  \"username\": \"ada_lovelace\",\n  \"email\": \"ada@example.org\",\n"
              "  \"profile_picture_url\": \"https://img.example/ada.png\",\n  \"preferred_language\": \"en\"\n}");
    // Exactly one request is sent, with the session action in its body and the stored token as a
    // Bearer header.
    auto sent = api_requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].body, R"({"action":"session"})");
    auto auth = sent[0].headers.find("Authorization");
    ASSERT_NE(auth, sent[0].headers.end());
    EXPECT_EQ(auth->second, "Bearer " + token);
}

TEST_F(SessionValidate, AnAccountIdFromTheServiceNeverReplacesTheStoredOne) {
    // The demo account's id (1001) differs from the stored 42.
    auto got = session_validate(core());
    ASSERT_TRUE(got.has_value());
    // The stored id 42 is kept while the username, "demo", is taken from the service answer.
    EXPECT_EQ(got->account_id, 42);
    EXPECT_EQ(got->username, "demo");
}

TEST_F(SessionValidate, A401EndsTheSessionLocally) {
    state().revoke(token);
    EXPECT_EQ(session_validate(core()), std::nullopt);
    // After the revoke, the 401 removes both the profile file and the token entry.
    EXPECT_FALSE(std::filesystem::exists(profile_path()));
    EXPECT_EQ(this->token_entry(), std::nullopt);
}

// Calls run side by side (the library's list, its sizes, a download): the first
// to meet the 401 ends the session, and the others, and any call after them, must
// still say that it expired, not that nobody signed in, until the player signs
// in or out.
TEST_F(SessionValidate, OnceTheServiceEndsTheSessionEveryCallSaysItExpiredUntilTheNextSignInOrOut) {
    state().revoke(token);
    EXPECT_EQ(session_validate(core()), std::nullopt);
    const UserError expired(ErrorCode::session_expired);
    EXPECT_EQ(error_of([&] { read_token(core()); }), expired);
    EXPECT_EQ(error_of([&] { list_games(core()); }), expired);
    EXPECT_EQ(session_validate(core()), std::nullopt);

    // A new sign-in starts afresh; its own end is again news.
    token = state().open_session();
    store_token(core(), token);
    EXPECT_EQ(read_token(core()), token);
    state().revoke(token);
    // The first call after this revoke meets the 401 itself, and it must also say expired.
    EXPECT_EQ(error_of([&] { list_games(core()); }), expired) << "the 401 itself";
    EXPECT_EQ(error_of([&] { read_token(core()); }), expired);

    // Signed out by the player: nothing expired.
    sign_out(core());
    // The player's own sign-out resets the state, so a read reports signed_out again instead of
    // expired.
    EXPECT_EQ(error_of([&] { read_token(core()); }), UserError(ErrorCode::signed_out, "Sign in to continue."));
}

TEST_F(SessionValidate, KeepsTheStoredProfileUntouchedWhenTheServiceCannotAnswer) {
    // Stored in array form, so a rewrite would show.
    const std::string stored = R"([42,"ada","ada@example.org",null,"en"])";
    struct Case {
        const char* name;
        devservice::Fault fault;
    };
    devservice::Fault e500;
    e500.status = 500;
    e500.body = R"({"success":false,"message":"down"})";
    devservice::Fault html;
    html.body = "<html>maintenance</html>";
    html.content_type = "text/html";
    devservice::Fault dropped;
    dropped.drop = true;
    // The dropped answer carries a different username, so a partly read body that was still used
    // would show up in the result.
    dropped.body = R"({"success":true,"username":"someone_else"})";
    devservice::Fault e403;
    e403.status = 403;
    e403.body = "{}";
    const Case cases[] = {
        {"server error", e500}, {"forbidden", e403}, {"HTML body", html}, {"connection dropped mid-body", dropped}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write(profile_path(), stored);
        state().set_fault("/api/link.php", c.fault);
        EXPECT_EQ(session_validate(core()), kAda);
        EXPECT_EQ(read_file(profile_path()), stored);
    }
    // Faults are cleared so the unreachable case below fails on the connection alone.
    state().clear_faults();

    SCOPED_TRACE("service unreachable");
    // Pointing the website at an unused loopback port makes the connection fail, and the stored
    // profile must be returned unchanged.
    core().config.website = "http://127.0.0.1:" + std::to_string(testing::unused_port());
    EXPECT_EQ(session_validate(core()), kAda);
    EXPECT_EQ(read_file(profile_path()), stored);
}

TEST_F(SessionValidate, ADamagedProfileIsReportedAndLeftInPlace) {
    write(profile_path(), "{\"account_id\":");
    auto e = error_of([&] { session_validate(core()); });
    EXPECT_EQ(e.code(), ErrorCode::io);
    EXPECT_TRUE(std::filesystem::exists(profile_path()));
    // The damaged file is reported as io before any request is sent.
    EXPECT_TRUE(api_requests().empty());
}

using SignOut = ServiceTest;

TEST_F(SignOut, TellsTheServiceAndClearsBoth) {
    std::string token = state().open_session();
    store_token(core(), token);
    write(profile_path(), kAdaFile);
    sign_out(core());
    // The service's session list is empty afterwards, so the sign-out reached it with the stored
    // token.
    EXPECT_TRUE(state().sessions().empty()) << "the service ended the session";
    EXPECT_FALSE(std::filesystem::exists(profile_path()));
    EXPECT_EQ(token_entry(), std::nullopt);
    auto sent = api_requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].body, R"({"action":"sign_out"})");
    EXPECT_EQ(sent[0].headers.find("Authorization")->second, "Bearer " + token);
}

TEST_F(SignOut, WithoutATokenSendsNothingAndStillRemovesTheProfile) {
    write(profile_path(), kAdaFile);
    sign_out(core());
    // With no token there is nothing to tell the service, yet the local profile is still removed.
    EXPECT_TRUE(api_requests().empty());
    EXPECT_FALSE(std::filesystem::exists(profile_path()));
}

TEST_F(SignOut, IgnoresEveryAnswerOfTheService) {
    devservice::Fault e500;
    e500.status = 500;
    e500.body = "<html>";
    devservice::Fault dropped;
    dropped.drop = true;
    // Neither an error status with an HTML body nor a dropped connection may make sign_out throw,
    // and both local pieces are cleared each time.
    for (const auto& f : {e500, dropped}) {
        store_token(core(), "tok");
        write(profile_path(), kAdaFile);
        state().set_fault("/api/link.php", f);
        EXPECT_NO_THROW(sign_out(core()));
        EXPECT_FALSE(std::filesystem::exists(profile_path()));
        EXPECT_EQ(token_entry(), std::nullopt);
    }
}

}  // namespace
}  // namespace orvane
