/*
 * Tests the bridge that takes a command name with JSON arguments and hands an Outcome to a
 * callback. It covers the default table's app_info and open_website commands, the exact reply
 * text, refusals of unknown names and ill-typed arguments, custom tables whose typed functions are
 * checked when a Command is built, and background commands that answer from other threads. Each
 * test wraps a TestCore's core in a Bridge and goes through call(), which blocks until the
 * callback fires. A refusal by the bridge itself comes back as a plain string, while a handler's
 * UserError comes back as an object with code and message.
 */
#include "app/bridge.h"

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <optional>
#include <stdexcept>

#include "base/user_error.h"
#include "platform/system_names.h"
#include "support/fakes.h"

namespace orvane {
namespace {

using testing::TestCore;

// Waits on a promise that the callback sets, so the same helper works whether the command answers
// on the calling thread or from a background thread.
Outcome call(Bridge& bridge, std::string_view name, const Json& args) {
    std::promise<Outcome> p;
    auto f = p.get_future();
    bridge.invoke(name, args, [&p](Outcome o) { p.set_value(std::move(o)); });
    return f.get();
}

// The keys must come out as version, platform, website in that order, and website is the URL given
// to TestCore.
TEST(Bridge, AppInfoKeysInOrder) {
    TestCore t("https://orvane.example");
    Bridge bridge(*t.core);
    auto o = call(bridge, "app_info", Json::object());
    ASSERT_TRUE(o.ok);
    EXPECT_EQ(json::compact(o.value), R"({"version":"1.0.9","platform":")" + std::string(platform::kPlatform) +
                                          R"(","website":"https://orvane.example"})");
}

// What both hosts send for an outcome, byte for byte.
TEST(Bridge, ReplyTextIsTheEnvelopeBothHostsSend) {
    // An ok outcome is wrapped as {"ok":value} and a failed one as {"err":value}; the value may be
    // null, an object or a bare string, and is written compactly in each case.
    const struct {
        const char* name;
        Outcome outcome;
        std::string text;
    } cases[] = {
        {"a result", {true, Json{{"version", "1.0"}, {"size", 3}}}, R"({"ok":{"version":"1.0","size":3}})"},
        {"no result", {true, Json(nullptr)}, R"({"ok":null})"},
        {"a failure", {false, UserError(ErrorCode::busy, "Wait for the download to finish.").to_json()},
         R"({"err":{"code":"busy","message":"Wait for the download to finish."}})"},
        {"a refusal", {false, Json("command x not found")}, R"({"err":"command x not found"})"},
    };
    // The case name is streamed into the failure message, so a mismatch shows which envelope
    // broke.
    for (const auto& c : cases) EXPECT_EQ(reply_text(c.outcome), c.text) << c.name;
    // The name ends in a lone UTF-8 lead byte and cannot be serialised; reply_text must still
    // return text, an err string that starts with the prefix checked below (rfind at position 0
    // tests the start only).
    const std::string broken = reply_text({true, Json{{"name", std::string("caf\xc3")}}});
    EXPECT_EQ(broken.rfind(R"({"err":"unserialisable answer: )", 0), 0u) << broken;
}

TEST(Bridge, RefusesUnknownNamesAndBadArgumentsWithPlainText) {
    TestCore t;
    Bridge bridge(*t.core);
    struct Case {
        const char* name;
        const char* cmd;
        Json args;
        const char* text_part;
    };
    // The number 4294967296 is 2^32, one past the largest u32; -1, 1.5 and the string "5" are
    // refused too, so only whole numbers from 0 to 4294967295 pass as u32.
    const Case cases[] = {
        {"unknown command", "no_such_command", Json::object(), "no_such_command"},
        {"name matched exactly, case too", "App_Info", Json::object(), "App_Info"},
        {"missing argument", "open_website", Json::object(), "path"},
        {"ill-typed argument", "open_website", Json{{"path", 5}}, "path"},
        {"negative u32", "settings_set_download_limit", Json{{"mbps", -1}}, "mbps"},
        {"fractional u32", "settings_set_download_limit", Json{{"mbps", 1.5}}, "mbps"},
        {"u32 as text", "settings_set_download_limit", Json{{"mbps", "5"}}, "mbps"},
        {"u32 past 2^32", "settings_set_download_limit", Json{{"mbps", 4294967296ull}}, "mbps"},
        {"arguments not an object", "settings_get", Json::array(), "settings_get"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto o = call(bridge, c.cmd, c.args);
        EXPECT_FALSE(o.ok);
        // A plain string here tells the caller that the bridge refused the call and no handler
        // ran.
        ASSERT_TRUE(o.value.is_string()) << "a bridge refusal is not shaped like a UserError: " << o.value.dump();
        EXPECT_NE(o.value.get<std::string>().find(c.text_part), std::string::npos) << o.value.dump();
        // For the two unknown-name cases the text part already is the command name, so only the
        // other cases are also required to name the command.
        if (std::string(c.cmd) != "no_such_command" && std::string(c.cmd) != "App_Info") {
            EXPECT_NE(o.value.get<std::string>().find(c.cmd), std::string::npos) << "names the command";
        }
    }
    // The opener was never used and the data directory was never created, which shows that no
    // refused call reached a handler.
    EXPECT_TRUE(t.opener->opened().empty()) << "no handler ran";
    EXPECT_FALSE(std::filesystem::exists(t.data_dir())) << "no handler ran";
}

// A null argument value is read as no arguments, while an array is refused (see the cases above).
TEST(Bridge, NullArgumentsMeanNone) {
    TestCore t;
    Bridge bridge(*t.core);
    EXPECT_TRUE(call(bridge, "settings_get", nullptr).ok);
}

TEST(OpenWebsite, OpensPagesOfTheWebsiteOnly) {
    TestCore t("https://orvane.example");
    Bridge bridge(*t.core);
    const char* pages[] = {"/account/settings", "/terms", "/privacy", "/signup", "/legal-review"};
    for (const char* p : pages) {
        auto o = call(bridge, "open_website", Json{{"path", p}});
        EXPECT_TRUE(o.ok) << p << " " << o.value.dump();
        EXPECT_TRUE(o.value.is_null());
    }
    std::vector<std::string> want;
    for (const char* p : pages) want.push_back(std::string("https://orvane.example") + p);
    EXPECT_EQ(t.opener->opened(), want);

    // Each entry points away from the website: another host, another scheme, another port, a
    // protocol-relative form, a backslash form, a script scheme, or a URL that does not parse.
    const char* refused[] = {"https://other.example/terms", "http://orvane.example/terms",
                             "https://orvane.example:8443/terms", "//evil.example/", "\\\\evil.example/",
                             "javascript:alert(1)", "http://[::1"};
    for (const char* r : refused) {
        auto o = call(bridge, "open_website", Json{{"path", r}});
        EXPECT_FALSE(o.ok) << r;
        // These refusals come from the handler, so they arrive as a UserError object and not as
        // the bridge's plain string.
        EXPECT_EQ(json::compact(o.value), R"({"code":"invalid","message":"Invalid link."})") << r;
    }
    EXPECT_EQ(t.opener->opened().size(), std::size(pages)) << "nothing else was opened";
}

// The opener's own text is passed through as the message with code browser and no prefix added.
TEST(OpenWebsite, OpenerFailureIsBrowserWithItsText) {
    TestCore t;
    t.opener->fail_with = "no browser here";
    Bridge bridge(*t.core);
    auto o = call(bridge, "open_website", Json{{"path", "/terms"}});
    EXPECT_FALSE(o.ok);
    EXPECT_EQ(json::compact(o.value), R"({"code":"browser","message":"no browser here"})");
}

// A command's typed function gets its arguments by key, in the order of the
// argument list, whatever order the invocation names them in; its result is
// written by the record layer, and nothing (void, an empty optional) is null.
TEST(Bridge, TypedFunctionsGetTheirArgumentsAndAnswerThroughTheRecordLayer) {
    TestCore t;
    // The handler lambdas capture nothing, so a static is how the "view" function reports what it
    // received.
    static std::string seen;
    seen.clear();
    // Each Command lists its name, its arguments with their types, whether it runs at once or in
    // the background, and a typed function whose parameters follow the argument list.
    const std::vector<Command> table = {
        {"text", {{"slug", ArgType::string}}, Run::at_once, [](Core&, const std::string& slug) { return slug; }},
        {"view", {{"slug", ArgType::string}}, Run::at_once, [](Core&, std::string_view slug) { seen = slug; }},
        {"two", {{"a", ArgType::string}, {"b", ArgType::u32}}, Run::background,
         [](Core&, const std::string& a, std::uint32_t b) { return std::vector<std::string>{a, std::to_string(b)}; }},
        {"none", {}, Run::at_once, [](const Core&) { return std::optional<std::string>(); }},
        {"fails", {{"mbps", ArgType::u32}}, Run::background,
         [](Core&, std::uint32_t mbps) -> Json { throw UserError(ErrorCode::invalid, std::to_string(mbps)); }},
    };
    Bridge bridge(*t.core, table);
    const struct {
        const char* cmd;
        Json args;
        std::string reply;
    } cases[] = {
        {"text", Json{{"slug", "game-1"}}, R"({"ok":"game-1"})"},
        {"view", Json{{"slug", "abc"}, {"unused", 1}}, R"({"ok":null})"},
        {"two", Json{{"b", 4294967295u}, {"a", "x"}}, R"({"ok":["x","4294967295"]})"},
        {"none", nullptr, R"({"ok":null})"},
        {"fails", Json{{"mbps", 7}}, R"({"err":{"code":"invalid","message":"7"}})"},
    };
    // "view" ignores the extra key "unused"; "two" receives a then b although b is named first;
    // 4294967295 is the largest u32 and passes; "none" with null arguments and an empty optional
    // answers null; a thrown UserError becomes an err object.
    for (const auto& c : cases) EXPECT_EQ(reply_text(call(bridge, c.cmd, c.args)), c.reply) << c.cmd;
    EXPECT_EQ(seen, "abc");
}

// A typed function that does not take the listed arguments is a defect of the
// table, found when the table is built rather than when the command is called.
TEST(Bridge, TypedFunctionThatDoesNotFitItsArgumentsIsRefused) {
    // Takes the core and one string, so it fits only an argument list of exactly one string.
    const auto text = [](Core&, const std::string&) {};
    const struct {
        const char* name;
        std::function<Command()> build;
    } cases[] = {
        {"an argument too many", [&] { return Command{"c", {{"slug", ArgType::string}, {"mbps", ArgType::u32}}, Run::at_once, text}; }},
        {"an argument too few", [&] { return Command{"c", {}, Run::at_once, text}; }},
        {"a u32 for text", [&] { return Command{"c", {{"slug", ArgType::u32}}, Run::at_once, text}; }},
        {"text for a u32",
         [] { return Command{"c", {{"mbps", ArgType::string}}, Run::at_once, [](Core&, std::uint32_t) {}}; }},
    };
    // Building the Command itself must throw, before any bridge or invocation exists.
    for (const auto& c : cases) EXPECT_THROW(c.build(), std::logic_error) << c.name;
    // The default table builds without a throw, so each of its entries fits its argument list.
    EXPECT_NO_THROW(command_table());
}

// Background commands answer from their own thread; several run at once and are
// answered independently, in the order they end.
TEST(Bridge, BackgroundHandlersRunConcurrentlyAndAnswerSeparately) {
    TestCore t;
    // Captureless handlers reach the promise and the gate through statics; the gate's shared
    // future holds "slow" until release is set.
    static std::promise<void>* release_first = nullptr;
    std::promise<void> release;
    release_first = &release;
    auto shared_release = release.get_future().share();
    static std::shared_future<void>* gate = nullptr;
    gate = &shared_release;
    const std::vector<Command> table = {
        {"slow", {{"slug", ArgType::string}}, Run::background,
         [](Core&, const Json& a) -> Json {
             gate->wait();
             // This table's functions take the raw Json, so the argument is read by key here.
             return arg_string(a, "slug");
         }},
        {"fast", {}, Run::background, [](Core&, const Json&) -> Json { return "fast"; }},
        {"fails", {}, Run::background, [](Core&, const Json&) -> Json { throw UserError(ErrorCode::busy, "Busy."); }},
    };
    Bridge bridge(*t.core, table);
    std::promise<Outcome> slow, fast, fails;
    bridge.invoke("slow", Json{{"slug", "a"}}, [&](Outcome o) { slow.set_value(o); });
    bridge.invoke("fast", nullptr, [&](Outcome o) { fast.set_value(o); });
    bridge.invoke("fails", nullptr, [&](Outcome o) { fails.set_value(o); });
    // "fast" answers while "slow" is still waiting on the gate, which shows that the background
    // commands run side by side.
    EXPECT_EQ(fast.get_future().get().value, "fast") << "not held up by the slow command";
    auto f = fails.get_future().get();
    EXPECT_FALSE(f.ok);
    EXPECT_EQ(json::compact(f.value), R"({"code":"busy","message":"Busy."})");
    // Only after the other two have answered is "slow" let go, so the answers arrive in the order
    // the commands end and not the order they were invoked.
    release_first->set_value();
    EXPECT_EQ(slow.get_future().get().value, "a");
    // Waits for every background task to finish before the promises and the TestCore leave scope.
    t.core->tasks.wait_idle();
}

}  // namespace
}  // namespace orvane
