/*
 * Tests the device-link sign-in against a dev service on a loopback port. link_start asks the
 * service for a code and takes its remaining life from the service's expiry and Date header.
 * link_open_browser opens the link page for a well-formed code, and link_poll reads the code's
 * status, storing the app token and the profile file only on approval. A fault set on
 * /api/link.php alters the service's answers, so a case can dictate status, body, headers or a
 * dropped connection. The user's side is played by posting to the service's link and legal-review
 * pages, and the last test runs the whole flow through the Bridge.
 */
#include "auth/link.h"

#include <gtest/gtest.h>

#include <future>

#include "app/bridge.h"
#include "auth/fixture.h"
#include "auth/session.h"
#include "base/user_error.h"
#include "platform/files.h"
#include "support/loopback.h"
#include "support/outcome.h"

namespace orvane {
namespace {

using testing::ServiceTest;

using testing::error_of;

// Builds a fault that makes the service answer with this status and body in place of its own
// reply; the other fault fields keep their defaults.
devservice::Fault answer(int status, std::string body) {
    devservice::Fault f;
    f.status = status;
    f.body = std::move(body);
    return f;
}

// The demo account of the dev service, as the launcher stores it.
constexpr const char* kDemoFile =
    "{\n  \"account_id\": 1001,\n  \"username\": \"demo\",\n  \"email\": \"demo@orvane.test\",\n"
    "  \"profile_picture_url\": null,\n  \"preferred_language\": \"en\"\n}";

using LinkStart = ServiceTest;

// With the service's clock fixed at 12:00:00Z and a 600-second lifetime, the expiry is 12:10:00Z
// and 12:10:00 minus the service's Date of 12:00:00 gives 600.
TEST_F(LinkStart, AsksForACodeAndTimesItByTheServicesClock) {
    fix_clock();
    state().set_link_lifetime(std::chrono::seconds(600));
    auto r = link_start(core());
    auto code = state().link_by_code(r.user_code);
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(r.device_token, code->device_token);
    EXPECT_EQ(r.expires_at, "2024-05-01T12:10:00Z");
    EXPECT_EQ(r.expires_in, 600) << "the local clock is years away and plays no part";
    EXPECT_EQ(r.link_url, service.url() + "/link?code=" + r.user_code);
    // The written result must begin with user_code, which fixes the key order the interface
    // receives.
    EXPECT_EQ(json::write(r).begin().key(), "user_code");

    auto sent = api_requests();
    ASSERT_EQ(sent.size(), 1u);
    // Creating a code sends no Authorization header, since no session exists yet.
    EXPECT_EQ(sent[0].body, R"({"action":"create","service":"orvane"})");
    EXPECT_EQ(sent[0].headers.count("Authorization"), 0u);
}

// A negative life is clamped to 0 and anything over half an hour to 1800; a Date that is missing,
// holds a control or non-ASCII byte, or is in another format cannot be read, and the result falls
// back to 1800.
TEST_F(LinkStart, ClampsTheCodesLifeAndIgnoresUnreadableDates) {
    struct Case {
        const char* name;
        int lifetime;
        std::optional<std::string> date;  // replaces the service's Date header; "" leaves it out
        std::int64_t want;
    };
    // A tab between date and time is still accepted as whitespace, so that Date is read and gives
    // the exact 600.
    const Case cases[] = {
        {"already past", -60, std::nullopt, 0},
        {"two hours ahead", 7200, std::nullopt, 1800},
        {"no Date header", 600, "", 1800},
        {"Date with a control character", 600, "Wed, 01 May 2024 12:00:00 GMT\x01", 1800},
        {"Date with a non-ASCII byte", 600, "Wed, 01 May 2024 12:00:00 GMT\xc2\xa0", 1800},
        {"Date in another format", 600, "2024-05-01T12:00:00Z", 1800},
        {"Date with a tab inside", 600, "Wed, 01 May 2024\t12:00:00 GMT", 600},
    };
    fix_clock();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        state().set_link_lifetime(std::chrono::seconds(c.lifetime));
        if (c.date) {
            devservice::Fault f;  // headers only: the real answer follows
            if (c.date->empty()) f.no_date = true;
            else f.headers = {{"Date", *c.date}};
            // Applies to one request only, so the next case sees the service's own Date header
            // again.
            f.times = 1;
            state().set_fault("/api/link.php", f);
        }
        // The life is set from the case just before this call, so each case is timed on its own.
        EXPECT_EQ(link_start(core()).expires_in, c.want);
    }
}

TEST_F(LinkStart, FailuresFollowTheServicesAnswer) {
    struct Case {
        const char* name;
        devservice::Fault fault;
        UserError want;
    };
    // Status 429 gives rate_limited even when the body claims success; without a device token the
    // service's message is used, or a default when it has none; a null field counts as absent, but
    // a field of the wrong type or an HTML body is a bad response.
    const Case cases[] = {
        {"429 wins over success", answer(429, R"({"success":true,"message":"Slow down.","user_code":"ABC123","device_token":"d","expires_at":"2024-05-01T12:10:00Z"})"),
         UserError(ErrorCode::rate_limited, "Slow down.")},
        {"no device token, service's message", answer(200, R"({"success":true,"message":"Codes are off.","user_code":"ABC123","expires_at":"2024-05-01T12:10:00Z"})"),
         UserError(ErrorCode::link_failed, "Codes are off.")},
        {"no device token, no message", answer(200, R"({"success":true,"user_code":"ABC123","expires_at":"2024-05-01T12:10:00Z"})"),
         UserError(ErrorCode::link_failed, "Unable to create a sign-in code.")},
        {"success false", answer(503, R"({"success":false,"message":"Down for maintenance."})"),
         UserError(ErrorCode::link_failed, "Down for maintenance.")},
        {"HTML", answer(502, "<html>bad gateway</html>"),
         UserError(ErrorCode::bad_response, "Orvane sent an unexpected response. Please try again later.")},
        {"null user code is absent", answer(200, R"({"success":true,"user_code":null,"device_token":"d","expires_at":"x"})"),
         UserError(ErrorCode::link_failed, "Unable to create a sign-in code.")},
        {"wrongly typed field", answer(200, R"({"success":true,"user_code":123456,"device_token":"d","expires_at":"x"})"),
         UserError(ErrorCode::bad_response, "Orvane sent an unexpected response. Please try again later.")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each set_fault replaces the previous case's fault on the same path.
        state().set_fault("/api/link.php", c.fault);
        EXPECT_EQ(error_of([&] { link_start(core()); }), c.want);
    }
}

TEST_F(LinkStart, AnUnreachableServiceIsANetworkFailure) {
    // Nothing listens on that port, so the connection fails and the error code is network.
    core().config.website = "http://127.0.0.1:" + std::to_string(testing::unused_port());
    EXPECT_EQ(error_of([&] { link_start(core()); }).code(), ErrorCode::network);
}

TEST(LinkOpenBrowser, OpensTheLinkPageOnlyForSixAsciiLettersOrDigits) {
    testing::TestCore t("https://orvane.example");
    struct Case {
        const char* code;
        bool valid;
    };
    // Only exactly six ASCII letters or digits pass; counting bytes is not enough, since "é" plus
    // "B3xY" is six bytes but five characters, and "é" plus "B3xY9" is seven bytes.
    const Case cases[] = {
        {"aB3xY9", true},  {"ABCDEF", true},   {"123456", true},   {"aB3xY", false},   {"aB3xY9z", false},
        {"aB-xY9", false}, {"aB xY9", false},  {"", false},        {"\xc3\xa9" "B3xY", false},  // é: six bytes, five characters
        {"\xc3\xa9" "B3xY9", false},
    };
    for (const auto& c : cases) {
        if (c.valid) {
            EXPECT_NO_THROW(link_open_browser(*t.core, c.code)) << c.code;
        } else {
            EXPECT_EQ(error_of([&] { link_open_browser(*t.core, c.code); }),
                      UserError(ErrorCode::invalid, "Invalid sign-in code."))
                << c.code;
        }
    }
    // Only the three valid codes reached the opener, in call order.
    EXPECT_EQ(t.opener->opened(),
              (std::vector<std::string>{"https://orvane.example/link?code=aB3xY9", "https://orvane.example/link?code=ABCDEF",
                                        "https://orvane.example/link?code=123456"}));

    // The opener's text is prefixed here, unlike open_website, which passes it through bare.
    t.opener->fail_with = "xdg-open is missing";
    EXPECT_EQ(error_of([&] { link_open_browser(*t.core, "ABC123"); }),
              UserError(ErrorCode::browser, "Couldn't open your browser: xdg-open is missing"));
}

using LinkPoll = ServiceTest;

TEST_F(LinkPoll, ApprovalOnTheLinkPageSignsIn) {
    auto start = link_start(core());
    // Before the user acts on the link page, the poll answers pending and stores nothing.
    EXPECT_EQ(json::compact(link_poll(core(), start.device_token)), R"({"status":"pending"})");
    EXPECT_EQ(press_on_link_page(start.user_code, "approve"), 200);

    Json approved = link_poll(core(), start.device_token);
    EXPECT_EQ(json::compact(approved),
              R"({"status":"approved","profile":{"account_id":1001,"username":"demo","email":"demo@orvane.test","profile_picture_url":null,"preferred_language":"en"}})");
    auto sessions = state().sessions();
    ASSERT_EQ(sessions.size(), 1u);
    // The stored token is the one session the service created on approval.
    EXPECT_EQ(token_entry(), sessions[0]);
    // The profile is written pretty-printed with two-space indents, in the same key order as the
    // poll result.
    EXPECT_EQ(read_file(profile_path()), kDemoFile);

    // The code is spent: the service answers without a token.
    EXPECT_EQ(error_of([&] { link_poll(core(), start.device_token); }),
              UserError(ErrorCode::link_failed, "This sign-in code was already used. Please start again."));
    auto sent = api_requests();
    // Polls send the device token and not the user code.
    EXPECT_EQ(sent.back().body, R"({"action":"status","device_token":")" + start.device_token + "\"}");
}

TEST_F(LinkPoll, EndsOfACodeOnTheServiceSide) {
    struct Case {
        const char* name;
        std::function<void(devservice::State&, const std::string& code)> act;
        UserError want;
    };
    // Each case starts a fresh code, because the code from the previous case has already ended.
    const Case cases[] = {
        {"cancelled", [](auto& s, auto& c) { s.set_link_state(c, devservice::LinkState::cancelled); },
         UserError(ErrorCode::link_cancelled, "Sign-in was cancelled on the website.")},
        {"expired", [](auto& s, auto& c) { s.set_link_state(c, devservice::LinkState::expired); },
         UserError(ErrorCode::link_expired, "This sign-in code expired. Please start again.")},
        {"blocked", [](auto& s, auto& c) { s.set_link_state(c, devservice::LinkState::blocked); },
         UserError(ErrorCode::link_blocked, "This sign-in was blocked for your account's safety.")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto start = link_start(core());
        c.act(state(), start.user_code);
        EXPECT_EQ(error_of([&] { link_poll(core(), start.device_token); }), c.want);
    }
    // Cancelling through the page gives the same end as changing the state on the service side,
    // and leaves neither token nor profile behind.
    SCOPED_TRACE("cancelled on the page");
    auto start = link_start(core());
    press_on_link_page(start.user_code, "cancel");
    EXPECT_EQ(error_of([&] { link_poll(core(), start.device_token); }).code(), ErrorCode::link_cancelled);
    EXPECT_EQ(token_entry(), std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(profile_path()));
}

TEST_F(LinkPoll, LegalReviewHoldsTheSignInUntilTheTermsAreAccepted) {
    state().set_legal_pending(true);
    auto start = link_start(core());
    press_on_link_page(start.user_code, "approve");
    // Approval while terms are pending yields legal_review with the website's /legal-review page,
    // and nothing is stored yet.
    Json review = link_poll(core(), start.device_token);
    EXPECT_EQ(json::compact(review),
              R"({"status":"legal_review","message":"Please review and accept the updated terms to continue.","url":")" +
                  service.url() + "/legal-review\"}");
    EXPECT_EQ(token_entry(), std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(profile_path()));

    http::Request accept;
    accept.method = "POST";
    accept.url = service.url() + "/legal-review";
    http::send(accept, http::Settings{}).read_all();
    // Once the terms are accepted on the service, the same device token polls to approved.
    EXPECT_EQ(link_poll(core(), start.device_token)["status"], "approved");
}

TEST_F(LinkPoll, ChecksTheAnswerInOrder) {
    const std::string full = R"("account_id":5,"username":"u","app_token":"tok")";
    struct Case {
        const char* name;
        devservice::Fault fault;
        std::optional<UserError> want;  // nothing: the answer in `result`
        const char* result;
    };
    // The checks come in this order: a 428 status or a legal error code means legal_review;
    // cancelled, expired and blocked end the code whatever success says; approved needs success
    // plus token and username; a missing status reports the service's message; a wrong type, a
    // repeated key or an account id of 2^63 (one past the int64 maximum) is a bad response.
    const Case cases[] = {
        {"428 beats approved", answer(428, R"({"success":true,"status":"approved",)" + full + R"(,"message":"Accept the terms."})"),
         std::nullopt, R"({"status":"legal_review","message":"Accept the terms.","url":"URL/legal-review"})"},
        {"legal error code on 200", answer(200, R"({"success":false,"error":"legal_acceptance_required"})"),
         std::nullopt, R"({"status":"legal_review","message":"","url":"URL/legal-review"})"},
        {"cancelled even with success false", answer(200, R"({"success":false,"status":"cancelled","message":"x"})"),
         UserError(ErrorCode::link_cancelled, "Sign-in was cancelled on the website."), ""},
        {"approved but success false", answer(200, R"({"success":false,"status":"approved",)" + full + "}"),
         UserError(ErrorCode::link_failed, "Sign-in failed. Please try again."), ""},
        {"approved without token", answer(200, R"({"success":true,"status":"approved","account_id":5,"username":"u"})"),
         UserError(ErrorCode::link_failed, "This sign-in code was already used. Please start again."), ""},
        {"approved without username", answer(200, R"({"success":true,"status":"approved","account_id":5,"app_token":"t"})"),
         UserError(ErrorCode::link_failed, "This sign-in code was already used. Please start again."), ""},
        {"pending but success false", answer(200, R"({"success":false,"status":"pending","message":"Hold on."})"),
         UserError(ErrorCode::link_failed, "Hold on."), ""},
        {"expired", answer(410, R"({"status":"expired","message":"ignored"})"),
         UserError(ErrorCode::link_expired, "This sign-in code expired. Please start again."), ""},
        {"blocked with empty message", answer(200, R"({"success":false,"status":"blocked"})"),
         UserError(ErrorCode::link_blocked, ""), ""},
        {"unknown status", answer(200, R"({"success":true,"status":"paused"})"),
         UserError(ErrorCode::link_failed, "Sign-in failed. Please try again."), ""},
        {"no status", answer(200, R"({"success":true,"message":"Strange."})"),
         UserError(ErrorCode::link_failed, "Strange."), ""},
        {"status of the wrong type", answer(200, R"({"success":true,"status":1})"),
         UserError(ErrorCode::bad_response, "Orvane sent an unexpected response. Please try again later."), ""},
        {"repeated key", answer(200, R"({"success":true,"status":"pending","status":"approved"})"),
         UserError(ErrorCode::bad_response, "Orvane sent an unexpected response. Please try again later."), ""},
        {"account id out of range", answer(200, R"({"success":true,"status":"approved","account_id":9223372036854775808,"username":"u","app_token":"t"})"),
         UserError(ErrorCode::bad_response, "Orvane sent an unexpected response. Please try again later."), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        state().set_fault("/api/link.php", c.fault);
        if (c.want) {
            EXPECT_EQ(error_of([&] { link_poll(core(), "dev-tok"); }), *c.want);
        } else {
            std::string want = c.result;
            // The expected url is the service's address followed by /legal-review, and the address
            // is only known once the service has started.
            want.replace(want.find("URL"), 3, service.url());
            EXPECT_EQ(json::compact(link_poll(core(), "dev-tok")), want);
        }
        // None of these answers, including legal_review, stores a token or a profile.
        EXPECT_EQ(token_entry(), std::nullopt) << "nothing stored";
        EXPECT_FALSE(std::filesystem::exists(profile_path())) << "nothing stored";
    }

    SCOPED_TRACE("connection lost mid-body");
    devservice::Fault dropped;
    // The connection closes partway through a body that would approve, so the failure is network
    // and no token is kept.
    dropped.drop = true;
    dropped.body = R"({"success":true,"status":"approved",)" + full + "}";
    state().set_fault("/api/link.php", dropped);
    EXPECT_EQ(error_of([&] { link_poll(core(), "dev-tok"); }).code(), ErrorCode::network);
    EXPECT_EQ(token_entry(), std::nullopt);
}

// A negative account id and a non-ASCII username are kept as sent, while missing or null optional
// fields are stored as null.
TEST_F(LinkPoll, ApprovalWithOptionalFieldsAbsentStoresNulls) {
    state().set_fault("/api/link.php",
                      answer(200, R"({"success":true,"status":"approved","account_id":-5,"username":"né","app_token":"t-1","email":null})"));
    Json r = link_poll(core(), "d");
    EXPECT_EQ(json::compact(r["profile"]),
              R"({"account_id":-5,"username":"né","email":null,"profile_picture_url":null,"preferred_language":null})");
    EXPECT_EQ(token_entry(), "t-1");
    EXPECT_EQ(read_file(profile_path()),
              "{\n  \"account_id\": -5,\n  \"username\": \"né\",\n  \"email\": null,\n"
              "  \"profile_picture_url\": null,\n  \"preferred_language\": null\n}");
}

// The store's write error becomes a keychain UserError that carries its text, and no profile file
// is written when the token cannot be saved.
TEST_F(LinkPoll, ACredentialStoreThatCannotSaveStopsTheSignIn) {
    class ReadOnlyStore : public platform::MemoryCredentialStore {
    public:
        void set(const std::string&, const std::string&, const std::string&) override {
            throw platform::CredentialError(platform::CredentialError::Kind::write, "the keyring is read-only");
        }
    };
    core().platform.credentials = std::make_shared<ReadOnlyStore>();
    auto start = link_start(core());
    press_on_link_page(start.user_code, "approve");
    EXPECT_EQ(error_of([&] { link_poll(core(), start.device_token); }),
              UserError(ErrorCode::keychain, "Couldn't save your session: the keyring is read-only"));
    EXPECT_FALSE(std::filesystem::exists(profile_path()));
}

// The whole sign-in as the interface drives it, through the command table.
TEST_F(LinkPoll, TheInterfacesSignInAndSignOutThroughTheBridge) {
    Bridge bridge(core());
    // Blocks on each invocation the same way as the helper in the bridge tests.
    auto call = [&](const char* name, Json args) {
        std::promise<Outcome> p;
        auto f = p.get_future();
        bridge.invoke(name, args, [&p](Outcome o) { p.set_value(std::move(o)); });
        return f.get();
    };
    EXPECT_TRUE(call("session_get", Json::object()).value.is_null());
    auto start = call("link_start", Json::object());
    ASSERT_TRUE(start.ok) << start.value.dump();
    std::string code = start.value["user_code"];
    // Bridge arguments are named userCode and deviceToken, while the results use user_code and
    // device_token.
    EXPECT_TRUE(call("link_open_browser", Json{{"userCode", code}}).ok);
    EXPECT_EQ(t->opener->opened(), std::vector<std::string>{service.url() + "/link?code=" + code});
    press_on_link_page(code, "approve");
    std::string device = start.value["device_token"];
    auto poll = call("link_poll", Json{{"deviceToken", device}});
    ASSERT_TRUE(poll.ok) << poll.value.dump();
    EXPECT_EQ(poll.value["status"], "approved");
    EXPECT_EQ(call("session_get", Json::object()).value, poll.value["profile"]);
    // session_validate answers with the same profile that the poll returned.
    EXPECT_EQ(call("session_validate", Json::object()).value, poll.value["profile"]);
    auto out = call("sign_out", Json::object());
    EXPECT_TRUE(out.ok);
    EXPECT_TRUE(out.value.is_null());
    EXPECT_TRUE(call("session_get", Json::object()).value.is_null());
    // Signing out answers null, clears the local session and ends the session on the service side
    // as well.
    EXPECT_TRUE(state().sessions().empty());
}

}  // namespace
}  // namespace orvane
