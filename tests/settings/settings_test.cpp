/*
 * Tests the download limit along its whole path: the settings file, the bridge commands
 * settings_get and settings_set_download_limit, and the library's throttle, plus setup's read at
 * start. Each test builds its own TestCore with its own data folder, and call() runs one command
 * through a Bridge and blocks until the Outcome arrives. The cases show that a file not in the two
 * accepted forms reads as 0. A set rewrites the whole file in one fixed form. A rejected set, or
 * one whose write fails, leaves the stored value and the running limit as they were.
 */
#include "settings/settings.h"

#include <gtest/gtest.h>

#include <future>

#include "app/bridge.h"
#include "app/setup.h"
#include "platform/files.h"
#include "support/fakes.h"
#include "support/file_size_limit.h"

namespace orvane {
namespace {

using testing::TestCore;

// Runs one bridge command and waits for its answer. The callback fulfils the promise, and get()
// blocks until it does, whichever thread the bridge answers on. The Bridge lives only for this one
// call, and a command that never calls back would block here.
Outcome call(Core& core, std::string_view name, const Json& args) {
    Bridge bridge(core);
    std::promise<Outcome> p;
    bridge.invoke(name, args, [&p](Outcome o) { p.set_value(std::move(o)); });
    return p.get_future().get();
}

std::filesystem::path settings_file(const TestCore& t) { return t.data_dir() / "settings.json"; }

// A fresh TestCore has no data folder (the Setup test checks this), so the folder is created
// before the text is written.
void put(const TestCore& t, const std::string& text) {
    std::filesystem::create_directories(t.data_dir());
    write_file(settings_file(t), text);
}

TEST(Settings, ReadsWhatTheFileSays) {
    struct Case {
        const char* name;
        const char* text;  // nullptr: no file
        std::uint32_t want;
    };
    // Only two forms give a value: an object holding the key once, or an array of exactly one
    // number. Any other shape, type or range reads as 0. The range is only the u32 one: 20000
    // passes although the command refuses anything above 10000, while 4294967296, one past the u32
    // range, reads as 0, and so does a repeated key.
    const Case cases[] = {
        {"no file", nullptr, 0},
        {"the written form", "{\n  \"download_limit_mbps\": 50\n}", 50},
        {"other keys around it", R"({"theme":"dark","download_limit_mbps":250,"x":[1]})", 250},
        {"key missing", R"({"theme":"dark"})", 0},
        {"array form", "[75]", 75},
        {"empty array", "[]", 0},
        {"above the command's maximum is used unchanged", R"({"download_limit_mbps":20000})", 20000},
        {"not JSON", "fast please", 0},
        {"empty file", "", 0},
        {"repeated key", R"({"download_limit_mbps":5,"download_limit_mbps":6})", 0},
        {"negative", R"({"download_limit_mbps":-5})", 0},
        {"fraction", R"({"download_limit_mbps":2.5})", 0},
        {"past u32", R"({"download_limit_mbps":4294967296})", 0},
        {"text value", R"({"download_limit_mbps":"5"})", 0},
        {"null value", R"({"download_limit_mbps":null})", 0},
        {"array with two values", "[1,2]", 0},
        {"trailing text", R"({"download_limit_mbps":5} x)", 0},
        {"byte-order mark", "\xEF\xBB\xBF{\"download_limit_mbps\":5}", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestCore t;
        if (c.text) put(t, c.text);
        // The file reader and the settings_get command must agree on every case.
        EXPECT_EQ(load_settings(t.core->config).download_limit_mbps, c.want);
        auto o = call(*t.core, "settings_get", Json::object());
        ASSERT_TRUE(o.ok);
        EXPECT_EQ(json::compact(o.value), "{\"download_limit_mbps\":" + std::to_string(c.want) + "}");
    }
}

TEST(Settings, SetWritesTheExactFileAndAppliesTheLimit) {
    TestCore t;
    // The written form is pretty-printed with a two-space indent and no trailing newline, and the
    // tests compare it byte for byte.
    auto o = call(*t.core, "settings_set_download_limit", Json{{"mbps", 50}});
    ASSERT_TRUE(o.ok) << o.value.dump();
    EXPECT_EQ(json::compact(o.value), R"({"download_limit_mbps":50})");
    EXPECT_EQ(read_file(settings_file(t)), "{\n  \"download_limit_mbps\": 50\n}");
    // The throttle takes Mbps times 125,000, which matches bytes per second (1,000,000 bits / 8);
    // 50 Mbps becomes 6,250,000.
    EXPECT_EQ(t.core->library.throttle.limit(), 50u * 125'000u);

    o = call(*t.core, "settings_set_download_limit", Json{{"mbps", 10000}});
    ASSERT_TRUE(o.ok);
    // 10000 is the largest accepted value: 10000 × 125,000 = 1,250,000,000 is the throttle's
    // limit.
    EXPECT_EQ(t.core->library.throttle.limit(), 1'250'000'000u);

    o = call(*t.core, "settings_set_download_limit", Json{{"mbps", 0}});
    ASSERT_TRUE(o.ok);
    EXPECT_EQ(t.core->library.throttle.limit(), 0u) << "0 lifts the limit";
    EXPECT_EQ(read_file(settings_file(t)), "{\n  \"download_limit_mbps\": 0\n}");
}

TEST(Settings, AboveTheMaximumChangesNothing) {
    TestCore t;
    ASSERT_TRUE(call(*t.core, "settings_set_download_limit", Json{{"mbps", 40}}).ok);
    // 10001 is one past the maximum, so the command answers invalid. The earlier 40 stays in both
    // settings_get and the throttle.
    auto o = call(*t.core, "settings_set_download_limit", Json{{"mbps", 10001}});
    EXPECT_FALSE(o.ok);
    EXPECT_EQ(json::compact(o.value), R"({"code":"invalid","message":"Choose a limit up to 10000 Mbps."})");
    // settings_get also accepts null arguments.
    EXPECT_EQ(call(*t.core, "settings_get", nullptr).value["download_limit_mbps"], 40);
    EXPECT_EQ(t.core->library.throttle.limit(), 40u * 125'000u);
}

TEST(Settings, DamagedOrForeignFilesAreOverwrittenCleanly) {
    // Unparsable text, an object with other keys and a three-element array are all replaced by the
    // one-key form; keys such as theme are not carried over.
    for (const char* before : {"garbage{", R"({"theme":"dark","download_limit_mbps":3})", "[1,2,3]"}) {
        SCOPED_TRACE(before);
        TestCore t;
        put(t, before);
        ASSERT_TRUE(call(*t.core, "settings_set_download_limit", Json{{"mbps", 7}}).ok);
        EXPECT_EQ(read_file(settings_file(t)), "{\n  \"download_limit_mbps\": 7\n}");
    }
}

TEST(Settings, FailedWriteKeepsTheRunningLimit) {
    TestCore t;
    ASSERT_TRUE(call(*t.core, "settings_set_download_limit", Json{{"mbps", 20}}).ok);
    // A folder where the file should be makes the write fail.
    std::filesystem::remove(settings_file(t));
    std::filesystem::create_directory(settings_file(t));
    auto o = call(*t.core, "settings_set_download_limit", Json{{"mbps", 30}});
    EXPECT_FALSE(o.ok);
    EXPECT_EQ(o.value["code"], "io");
    // rfind at position 0 checks that the message begins with the prefix; the rest of the text
    // varies.
    EXPECT_EQ(o.value["message"].get<std::string>().rfind("A file operation failed: ", 0), 0u) << o.value.dump();
    EXPECT_EQ(t.core->library.throttle.limit(), 20u * 125'000u);
}

TEST(Settings, AWriteStoppedHalfwayLeavesTheOldFile) {
    TestCore t;
    ASSERT_TRUE(call(*t.core, "settings_set_download_limit", Json{{"mbps", 50}}).ok);
    const std::string before = read_file(settings_file(t));
    {
        // Room for 10 of the new file's bytes: the write stops in the middle.
        testing::FileSizeLimit limit(10);
        // 7000 gives a valid value, so the failure can only come from the write.
        auto o = call(*t.core, "settings_set_download_limit", Json{{"mbps", 7000}});
        EXPECT_FALSE(o.ok);
        EXPECT_EQ(o.value["code"], "io") << o.value.dump();
    }
    // The old bytes are still there after the failed write, so settings_get reads 50 and the
    // throttle keeps 50 × 125,000.
    EXPECT_EQ(read_file(settings_file(t)), before) << "the stored limit survives a failed write";
    EXPECT_EQ(call(*t.core, "settings_get", nullptr).value["download_limit_mbps"], 50);
    EXPECT_EQ(t.core->library.throttle.limit(), 50u * 125'000u);
}

// With no data folder, a read falls back to 0. A write fails with code internal, and
// data_dir_error becomes the message. The throttle stays unlimited.
TEST(Settings, UnknownDataFolderIsInternalForWritesAndDefaultsForReads) {
    TestCore t;
    t.core->config.data_dir.clear();
    t.core->config.data_dir_error = "The home folder of this user is not known.";
    EXPECT_EQ(call(*t.core, "settings_get", nullptr).value["download_limit_mbps"], 0);
    auto o = call(*t.core, "settings_set_download_limit", Json{{"mbps", 5}});
    EXPECT_EQ(json::compact(o.value),
              R"({"code":"internal","message":"The home folder of this user is not known."})");
    EXPECT_EQ(t.core->library.throttle.limit(), 0u);
}

TEST(Setup, GivesTheStoredLimitToTheThrottleAndCreatesNothing) {
    TestCore fresh;
    // setup on a core with no settings file leaves the throttle at 0 and does not create the data
    // folder.
    setup(*fresh.core);
    EXPECT_EQ(fresh.core->library.throttle.limit(), 0u);
    EXPECT_FALSE(std::filesystem::exists(fresh.data_dir())) << "a first start writes nothing";

    TestCore t;
    put(t, "{\n  \"download_limit_mbps\": 250\n}");
    setup(*t.core);
    // A stored 250 reaches the throttle as 250 × 125,000 = 31,250,000.
    EXPECT_EQ(t.core->library.throttle.limit(), 250u * 125'000u);
}

TEST(Setup, ASettingsFileThatCannotBeReadMeansTheDefaults) {
    TestCore t;
    // A folder under the file's name: opening works, reading fails (EISDIR).
    std::filesystem::create_directories(settings_file(t));
    // A read failure during setup must not throw. It means the defaults, and settings_get still
    // answers ok with 0.
    EXPECT_NO_THROW(setup(*t.core));
    EXPECT_EQ(t.core->library.throttle.limit(), 0u);
    auto o = call(*t.core, "settings_get", nullptr);
    ASSERT_TRUE(o.ok) << o.value.dump();
    EXPECT_EQ(json::compact(o.value), R"({"download_limit_mbps":0})");
}

}  // namespace
}  // namespace orvane
