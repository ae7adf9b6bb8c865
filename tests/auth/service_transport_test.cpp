// The session's transport guarantees, shown against whole dev services.
#include <gtest/gtest.h>

#include "api/test_ca.h"
#include "auth/fixture.h"
#include "auth/link.h"
#include "auth/session.h"
#include "base/user_error.h"
#include "games/catalogue.h"

namespace orvane {
namespace {

using testing::quick_options;
using testing::ServiceTest;
using testing::TestCore;

// The service presents a certificate issued by a throwaway CA for 127.0.0.1. A client succeeds
// only when config.extra_ca_pem holds that CA's PEM, and the second client, which lacks it, must
// fail with ErrorCode::network instead of connecting.
TEST(ServiceOverTls, IsTrustedOnlyThroughTheConfiguredTestCa) {
    testing::TempDir tmp;
    testing::TestCa ca(tmp.path() / "ca");
    ca.issue("service", "IP:127.0.0.1");
    auto options = quick_options();
    options.cert_path = ca.cert_path("service");
    options.key_path = ca.key_path("service");
    devservice::DevService service(options);
    service.start();
    ASSERT_EQ(service.url().rfind("https://", 0), 0u);

    TestCore trusted(service.url());
    trusted.core->config.extra_ca_pem = ca.pem();
    // A six-character user code comes back only after a full round trip, so its length shows that
    // the handshake and the request went through.
    EXPECT_EQ(link_start(*trusted.core).user_code.size(), 6u);

    TestCore plain(service.url());
    try {
        link_start(*plain.core);
        FAIL() << "a certificate of an unknown CA was accepted";
    } catch (const UserError& e) {
        EXPECT_EQ(e.code(), ErrorCode::network);
    }
}

// The website answers /api/link.php with a 307 that points at a second service. sign_out must
// still reach that host, carrying the same body but without the Authorization header that the
// first request carried.
TEST_F(ServiceTest, TheTokenDoesNotFollowARedirectToAnotherHost) {
    devservice::DevService elsewhere(quick_options());
    elsewhere.start();
    // 307 keeps the method and the body, so only the header can differ.
    devservice::Fault away;
    away.status = 307;
    away.headers = {{"Location", elsewhere.url() + "/api/link.php"}};
    state().set_fault("/api/link.php", away);

    store_token(core(), "tok-secret");
    sign_out(core());

    auto first = api_requests();
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].headers.count("Authorization"), 1u);
    auto there = elsewhere.state().requests();
    // Zero requests here would mean the redirect was refused, and then a missing header on the
    // second host would prove nothing.
    ASSERT_EQ(there.size(), 1u) << "the redirect was not followed";
    EXPECT_EQ(there[0].body, R"({"action":"sign_out"})");
    EXPECT_EQ(there[0].headers.count("Authorization"), 0u);
}

// Only the website's own answer to a request that carried the token ends the
// session: a 401 from wherever a redirect led, where no token went, does not.
TEST_F(ServiceTest, A401FromWhereARedirectLedDoesNotEndTheSession) {
    // Both the session check and the games list are redirected to a second service that answers
    // 401. Neither call may clear the stored token, because the token never went there.
    devservice::DevService elsewhere(quick_options());
    elsewhere.start();
    devservice::Fault refuse;
    refuse.status = 401;
    refuse.body = R"({"success":false,"message":"Who are you?"})";
    // The braced list holds string literals, and each one is converted to a std::string path that
    // serves as the key on both services.
    for (const std::string path : {"/api/link.php", "/api/app/games.php"}) {
        elsewhere.state().set_fault(path, refuse);
        devservice::Fault away;
        away.status = 307;
        away.headers = {{"Location", elsewhere.url() + path}};
        state().set_fault(path, away);
    }
    store_token(core(), "tok-secret");
    const Profile player{7, "player", std::nullopt, std::nullopt, std::nullopt};
    save_profile(core(), player, /*create_data_dir=*/true);

    EXPECT_EQ(session_validate(core()), player);
    EXPECT_EQ(token_entry(), "tok-secret") << "session_validate ended the session";
    try {
        list_games(core());
    } catch (const UserError& e) {
        EXPECT_NE(e.code(), ErrorCode::session_expired) << e.what();
    }
    EXPECT_EQ(token_entry(), "tok-secret") << "games_list ended the session";
    // Every request that reached the other host must lack the token; otherwise its 401 would be a
    // genuine answer to the token.
    for (const auto& r : elsewhere.state().requests()) EXPECT_EQ(r.headers.count("Authorization"), 0u) << r.path;

    // The website's own 401 still does.
    state().set_fault("/api/link.php", refuse);
    // This time the website itself refuses the token with no redirect, so the session ends: no
    // profile is returned and the stored token is gone.
    EXPECT_EQ(session_validate(core()), std::nullopt);
    EXPECT_EQ(token_entry(), std::nullopt);
}

}  // namespace
}  // namespace orvane
