#include <windows.h>
#include <wincred.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/secret_store.h"

namespace orvane::platform {
namespace {

// A service of the tests' own, so that running them on a real Windows account
// leaves that user's session alone; one account per run of the program.
const std::string kService = "com.orvane.launcher.tests";
const std::string kAccount = "app_token-" + std::to_string(GetCurrentProcessId());

struct StoreTest : ::testing::Test {
    std::shared_ptr<CredentialStore> store = make_system_credential_store();
    ~StoreTest() override {
        try {
            store->remove(kService, kAccount);
        } catch (...) {
        }
    }
};

std::string pattern(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 7 + 1);
    return s;
}

TEST_F(StoreTest, SecretComesBackByteForByteUntilRemoved) {
    struct Case {
        const char* name;
        std::string secret;
    };
    const Case cases[] = {
        {"plain token", "k3J9_xYz-0123456789abcdefABCDEF.~+/="},
        {"non-ASCII text", reinterpret_cast<const char*>(u8"tök€n ✓ 🎮 日本")},
        // Every byte value, NUL and invalid UTF-8 included: the blob is stored as is.
        {"any bytes", pattern(256)},
        // 2560 bytes is the most Credential Manager keeps in one generic credential.
        {"largest the store keeps", pattern(2560)},
        {"empty", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        store->set(kService, kAccount, c.secret);
        const auto back = store->get(kService, kAccount);
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(back->size(), c.secret.size());
        EXPECT_TRUE(*back == c.secret);
        store->remove(kService, kAccount);
        EXPECT_EQ(store->get(kService, kAccount), std::nullopt);
    }
}

TEST_F(StoreTest, StoringAgainReplacesTheSecret) {
    store->set(kService, kAccount, "first");
    store->set(kService, kAccount, "second");
    EXPECT_EQ(store->get(kService, kAccount), "second");
}

// Other programs (and later launchers) see the entry under its documented name:
// a generic credential "<service>/<account>" with the account as user name.
TEST_F(StoreTest, EntryIsAGenericCredentialNamedByServiceAndAccount) {
    store->set(kService, kAccount, "token-1");
    const std::wstring target = L"com.orvane.launcher.tests/" + std::wstring(kAccount.begin(), kAccount.end());
    PCREDENTIALW cred = nullptr;
    ASSERT_TRUE(CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &cred)) << GetLastError();
    EXPECT_EQ(std::wstring(cred->UserName), std::wstring(kAccount.begin(), kAccount.end()));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(cred->CredentialBlob), cred->CredentialBlobSize), "token-1");
    CredFree(cred);
}

TEST_F(StoreTest, MissingEntryIsNotAFailure) {
    EXPECT_EQ(store->get(kService, kAccount), std::nullopt);
    EXPECT_EQ(store->get(kService, "never-stored"), std::nullopt);
    EXPECT_NO_THROW(store->remove(kService, kAccount));
}

TEST_F(StoreTest, FailuresAreNotMistakenForAMissingEntry) {
    store->set(kService, kAccount, "kept");
    const std::string too_long_name(600, 'a');  // the store allows 513 characters for an account

    auto kind_of = [](auto&& call) -> std::optional<CredentialError::Kind> {
        try {
            call();
        } catch (const CredentialError& e) {
            EXPECT_STRNE(e.what(), "");
            return e.kind;
        }
        return std::nullopt;
    };
    EXPECT_EQ(kind_of([&] { store->set(kService, kAccount, pattern(2561)); }), CredentialError::Kind::write);
    EXPECT_EQ(store->get(kService, kAccount), "kept") << "a refused write changed the entry";
    EXPECT_EQ(kind_of([&] { store->get(kService, too_long_name); }), CredentialError::Kind::read);
    EXPECT_EQ(kind_of([&] { store->remove(kService, too_long_name); }), CredentialError::Kind::remove);
    EXPECT_EQ(kind_of([&] { store->get(kService, "\xff is not UTF-8"); }), CredentialError::Kind::read);
}

}  // namespace
}  // namespace orvane::platform
