// The session's transport guarantees, shown against whole dev services.
#include <gtest/gtest.h>

#include "api/test_ca.h"
#include "auth/fixture.h"
#include "auth/link.h"
#include "auth/session.h"
#include "base/user_error.h"

namespace orvane {
namespace {

using testing::quick_options;
using testing::ServiceTest;
using testing::TestCore;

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
    EXPECT_EQ(link_start(*trusted.core).user_code.size(), 6u);

    TestCore plain(service.url());
    try {
        link_start(*plain.core);
        FAIL() << "a certificate of an unknown CA was accepted";
    } catch (const UserError& e) {
        EXPECT_EQ(e.code(), ErrorCode::network);
    }
}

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
    ASSERT_EQ(there.size(), 1u) << "the redirect was not followed";
    EXPECT_EQ(there[0].body, R"({"action":"sign_out"})");
    EXPECT_EQ(there[0].headers.count("Authorization"), 0u);
}

}  // namespace
}  // namespace orvane
