// The libsecret credential store against a real Secret Service (or none).
// Run through run_with_keyring.sh, which says which in ORVANE_KEYRING_TEST.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "auth/fixture.h"
#include "auth/link.h"
#include "auth/session.h"
#include "base/user_error.h"
#include "platform/files.h"
#include "platform/secret_store.h"

namespace orvane {
namespace {

using platform::CredentialError;

// Empty when the variable is unset, so both modes skip outside the script.
std::string mode() {
    const char* m = std::getenv("ORVANE_KEYRING_TEST");
    return m ? m : "";
}

// Skips unless the mode matches; the message names the script's flag, adding " --no-bus" for a
// mode that begins with 'n'.
#define REQUIRE_MODE(m)                                                                   \
    if (mode() != (m)) GTEST_SKIP() << "runs under run_with_keyring.sh" << ((m)[0] == 'n' ? " --no-bus" : "")

// Every byte under `dir`, to look for a secret in the clear.
std::string all_bytes_under(const std::filesystem::path& dir) {
    // The error_code form of the walk ends quietly on a folder it cannot read instead of throwing,
    // and the bytes of every file are joined into one string.
    std::string out;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (!it->is_regular_file()) continue;
        std::ifstream in(it->path(), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        out += s.str();
    }
    return out;
}

// Entries are keyed by service and account together: setting one replaces only that pair, and
// removing one leaves the others. A missing entry reads as nullopt and removing it is no error.
// The test removes what it stored.
TEST(SecretService, StoresReplacesAndDeletesOneEntryPerServiceAndAccount) {
    REQUIRE_MODE("keyring");
    auto store = platform::make_system_credential_store();
    const std::string svc = "com.orvane.launcher";
    EXPECT_EQ(store->get(svc, "app_token"), std::nullopt);
    EXPECT_NO_THROW(store->remove(svc, "app_token")) << "nothing to delete is not a failure";

    // Non-ASCII UTF-8 bytes followed by 300 'k's.
    const std::string token = "ovs_\xc3\xa9t\xc3\xa9-" + std::string(300, 'k');  // long, not only ASCII
    store->set(svc, "app_token", token);
    store->set(svc, "other_account", "other");
    store->set("org.example.elsewhere", "app_token", "elsewhere");
    EXPECT_EQ(store->get(svc, "app_token"), token);
    store->set(svc, "app_token", "replaced");
    EXPECT_EQ(store->get(svc, "app_token"), "replaced");

    store->remove(svc, "app_token");
    EXPECT_EQ(store->get(svc, "app_token"), std::nullopt);
    EXPECT_EQ(store->get(svc, "other_account"), "other");
    EXPECT_EQ(store->get("org.example.elsewhere", "app_token"), "elsewhere");
    store->remove(svc, "other_account");
    store->remove("org.example.elsewhere", "app_token");
}

// A service test whose credential store is swapped for the system one, so tokens reach the real
// Secret Service.
struct KeyringSignIn : testing::ServiceTest {
    void SetUp() override {
        ServiceTest::SetUp();
        core().platform.credentials = platform::make_system_credential_store();
    }
    std::optional<std::string> keyring_entry() {
        return core().platform.credentials->get("com.orvane.launcher", "app_token");
    }
};

// After an approved link, the one session's token is in the keyring, the profile file holds no
// token, and the token's bytes appear nowhere under the launcher's temporary folder or HOME.
TEST_F(KeyringSignIn, AFullSignInKeepsTheTokenInTheKeyringOnly) {
    REQUIRE_MODE("keyring");
    auto start = link_start(core());
    press_on_link_page(start.user_code, "approve");
    Json approved = link_poll(core(), start.device_token);
    ASSERT_EQ(approved["status"], "approved");

    auto sessions = state().sessions();
    ASSERT_EQ(sessions.size(), 1u);
    const std::string token = sessions[0];
    EXPECT_EQ(keyring_entry(), token);
    EXPECT_EQ(read_file(profile_path()),
              "{\n  \"account_id\": 1001,\n  \"username\": \"demo\",\n  \"email\": \"demo@orvane.test\",\n"
              "  \"profile_picture_url\": null,\n  \"preferred_language\": \"en\"\n}");
    EXPECT_EQ(all_bytes_under(t->temp.path()).find(token), std::string::npos) << "token in a launcher file";
    const char* home = std::getenv("HOME");
    ASSERT_NE(home, nullptr);
    EXPECT_EQ(all_bytes_under(home).find(token), std::string::npos) << "token in the clear in the keyring's files";

    EXPECT_EQ(json::write(*session_validate(core())), approved["profile"]);
    // Sign-out must remove the keyring entry, the profile file and the session, after which
    // reading the token fails as signed_out.
    sign_out(core());
    EXPECT_EQ(keyring_entry(), std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(profile_path()));
    EXPECT_TRUE(state().sessions().empty());
    try {
        read_token(core());
        FAIL() << "a token after sign-out";
    } catch (const UserError& e) {
        EXPECT_EQ(e.code(), ErrorCode::signed_out);
    }
}

// With no session bus, every store operation throws an open error instead of reporting an empty
// store. The core functions above it turn that into a keychain error whose message never contains
// the token.
TEST(NoSessionBus, TheStoreIsUnavailableNotEmpty) {
    REQUIRE_MODE("no-bus");
    auto store = platform::make_system_credential_store();
    auto kind_of = [](const std::function<void()>& f) -> std::optional<CredentialError::Kind> {
        try {
            f();
        } catch (const CredentialError& e) {
            return e.kind;
        }
        return std::nullopt;
    };
    EXPECT_EQ(kind_of([&] { store->get("com.orvane.launcher", "app_token"); }), CredentialError::Kind::open);
    EXPECT_EQ(kind_of([&] { store->set("com.orvane.launcher", "app_token", "t"); }), CredentialError::Kind::open);
    EXPECT_EQ(kind_of([&] { store->remove("com.orvane.launcher", "app_token"); }), CredentialError::Kind::open);

    testing::TestCore t;
    t.core->platform.credentials = store;
    // The unary plus turns each captureless lambda into a function pointer, so both share one type
    // in the list.
    for (auto op : {+[](Core& c) { read_token(c); }, +[](Core& c) { store_token(c, "secret-token"); }}) {
        try {
            op(*t.core);
            ADD_FAILURE() << "no error";
        } catch (const UserError& e) {
            EXPECT_EQ(e.code(), ErrorCode::keychain);
            EXPECT_EQ(e.message().rfind("The system keychain is unavailable: ", 0), 0u) << e.message();
            EXPECT_EQ(e.message().find("secret-token"), std::string::npos);
        }
    }
    // A profile without a readable token is no session, and is removed.
    std::filesystem::create_directories(t.data_dir());
    write_file(t.data_dir() / "profile.json", R"({"account_id":1,"username":"u"})");
    EXPECT_EQ(load_profile(*t.core), std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(t.data_dir() / "profile.json"));
    EXPECT_NO_THROW(clear_session(*t.core));
}

}  // namespace
}  // namespace orvane
