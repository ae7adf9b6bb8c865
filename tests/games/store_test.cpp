/*
 * Tests the game store's files under the data folder. They cover the paths derived from a slug,
 * and the registry of installed games, which is read through the games_installed call, written
 * through a temporary file and updated by concurrent jobs. They also cover the record of a partial
 * download. Each test builds its own TestCore with a fresh data folder, and the table-driven tests
 * use SCOPED_TRACE so that a failure names its case.
 */
#include "library/store.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

#include "base/user_error.h"
#include "helpers.h"
#include "platform/file_system.h"
#include "platform/system_names.h"
#include "support/outcome.h"

namespace orvane {
namespace {

using games_test::call;
using games_test::error_of;
using games_test::put_file;
using testing::TestCore;

// Spelled out by hand rather than taken from store::registry_path, so the file checks below notice
// if the registry moves.
std::filesystem::path registry_file(const TestCore& t) { return t.data_dir() / "installed.json"; }

// The download and patch folders are hidden siblings of the install folder, named with a leading
// dot and a suffix. Manifests sit in a separate folder, not under games.
TEST(Layout, PathsOfOneGame) {
    TestCore t;
    const auto& c = t.core->config;
    const auto data = t.data_dir();
    EXPECT_EQ(store::registry_path(c), data / "installed.json");
    EXPECT_EQ(store::games_dir(c), data / "games");
    EXPECT_EQ(store::install_dir(c, "my-game"), data / "games" / "my-game");
    EXPECT_EQ(store::download_dir(c, "my-game"), data / "games" / ".my-game.download");
    EXPECT_EQ(store::patch_dir(c, "my-game"), data / "games" / ".my-game.patch");
    EXPECT_EQ(store::manifest_path(c, "my-game"), data / "manifests" / "my-game.json");
}

// Every slug here must be refused by every helper with the same invalid "Unknown game." error. The
// cases are traversal, both path separators, upper case, a leading dot, a space, empty, and a
// length of 41.
TEST(Layout, OnlyValidSlugsBecomePaths) {
    TestCore t;
    for (const char* slug : {"", "..", "../x", "a/b", "a\\b", "My-Game", ".hidden", "a b",
                             "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa" /* 41 */}) {
        SCOPED_TRACE(std::string("slug '") + slug + "'");
        // The four helpers share the signature (config, slug), so one loop tries each of them.
        // ADD_FAILURE, unlike FAIL, lets the remaining helpers and slugs still run.
        for (auto helper : {store::install_dir, store::download_dir, store::patch_dir, store::manifest_path}) {
            try {
                helper(t.core->config, slug);
                ADD_FAILURE() << "became a path";
            } catch (const UserError& e) {
                EXPECT_EQ(e, UserError(ErrorCode::invalid, "Unknown game."));
            }
        }
    }
}

// A missing file reads as an empty registry. Output keys come out sorted ("a" before "b"), fields
// follow version, executable, size_on_disk, unknown keys are dropped, and the largest 64-bit size
// survives the round trip.
TEST(Registry, GamesInstalledReportsTheFile) {
    struct Case {
        const char* name;
        const char* text;  // nullptr: no file
        // Errors are matched by prefix, since most parser details are not pinned. Only the
        // missing-field and duplicate-key cases fix their wording.
        const char* want;  // the result's JSON, or the error as "code: message" prefix
    };
    const Case cases[] = {
        {"first start", nullptr, "{}"},
        {"empty object", "{}", "{}"},
        {"two games, extra keys ignored",
         R"({"b":{"version":"2","executable":"B.exe","size_on_disk":7,"x":1},"a":{"size_on_disk":18446744073709551615,"executable":"bin/A.exe","version":"1.0"}})",
         R"({"a":{"version":"1.0","executable":"bin/A.exe","size_on_disk":18446744073709551615},"b":{"version":"2","executable":"B.exe","size_on_disk":7}})"},
        {"an array", "[]", "io: A local data file is damaged: "},
        {"truncated", R"({"a":{"version":"1",)", "io: A local data file is damaged: "},
        {"empty file", "", "io: A local data file is damaged: "},
        {"entry missing a field", R"({"a":{"version":"1","executable":"A"}})",
         "io: A local data file is damaged: missing field `size_on_disk`"},
        {"negative size", R"({"a":{"version":"1","executable":"A","size_on_disk":-1}})",
         "io: A local data file is damaged: "},
        {"repeated slug", R"({"a":{"version":"1","executable":"A","size_on_disk":1},"a":{"version":"2","executable":"A","size_on_disk":1}})",
         "io: A local data file is damaged: duplicate field `a`"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestCore t;
        if (c.text) put_file(registry_file(t), c.text);
        // call runs the named command through the core and returns an outcome; error_of renders a
        // failure as "code: message".
        auto o = call(*t.core, "games_installed");
        if (o.ok) {
            EXPECT_EQ(o.value.dump(), c.want);
        } else {
            EXPECT_TRUE(error_of(o).starts_with(c.want)) << error_of(o);
        }
        // A reader never writes: nothing appears, nothing damaged is replaced.
        if (c.text) {
            EXPECT_EQ(read_file(registry_file(t)), c.text);
        } else {
            EXPECT_FALSE(std::filesystem::exists(t.data_dir()));
        }
    }
}

// An unknown data folder is reported with code internal, carrying data_dir_error's text unchanged.
TEST(Registry, UnknownDataFolderIsInternal) {
    TestCore t;
    t.core->config.data_dir.clear();
    t.core->config.data_dir_error = "The home folder of this user is not known.";
    EXPECT_EQ(error_of(call(*t.core, "games_installed")), "internal: The home folder of this user is not known.");
}

// A stale temporary file is written over rather than blocking the write. The result uses a
// two-space indent with sorted keys, the temporary file is gone after the rename, and
// read_registry gets the size back.
TEST(Registry, WritesPrettyThroughATemporaryFile) {
    TestCore t;
    // Left behind by a launcher that died between writing and renaming.
    put_file(t.data_dir() / "installed.json.tmp", "{\"half");
    write_registry(t.core->config, {{"a", {"1.0", "bin/A.exe", 42}}, {"b", {"2", "B", 0}}});
    EXPECT_EQ(read_file(registry_file(t)),
              "{\n"
              "  \"a\": {\n"
              "    \"version\": \"1.0\",\n"
              "    \"executable\": \"bin/A.exe\",\n"
              "    \"size_on_disk\": 42\n"
              "  },\n"
              "  \"b\": {\n"
              "    \"version\": \"2\",\n"
              "    \"executable\": \"B\",\n"
              "    \"size_on_disk\": 0\n"
              "  }\n"
              "}");
    EXPECT_FALSE(std::filesystem::exists(t.data_dir() / "installed.json.tmp"));
    EXPECT_EQ(read_registry(t.core->config).at("a").size_on_disk, 42u);
}

// A folder standing where the temporary file goes makes the write fail with "A file operation
// failed: ", and the earlier registry must survive byte for byte.
TEST(Registry, FailedWriteKeepsTheOldRegistry) {
    TestCore t;
    write_registry(t.core->config, {{"a", {"1", "A", 1}}});
    const auto before = read_file(registry_file(t));
    // A folder in the temporary file's place makes the write fail before any rename.
    std::filesystem::create_directories(t.data_dir() / "installed.json.tmp" / "x");
    try {
        write_registry(t.core->config, {});
        FAIL() << "wrote through a folder";
    } catch (const UserError& e) {
        EXPECT_TRUE(std::string(e.message()).starts_with("A file operation failed: ")) << e.message();
    }
    EXPECT_EQ(read_file(registry_file(t)), before);
}

// update_registry reads before it calls the callback, so a damaged file throws io before the
// callback runs, and nothing is written over it.
TEST(Registry, DamagedRegistryIsNeverOverwritten) {
    TestCore t;
    put_file(registry_file(t), "{\"a\":");
    bool changed = false;
    try {
        update_registry(*t.core, [&](Registry& r) {
            changed = true;
            r["b"] = {"1", "B", 1};
        });
        FAIL() << "updated a damaged registry";
    } catch (const UserError& e) {
        EXPECT_EQ(e.code(), ErrorCode::io);
        EXPECT_TRUE(e.message().starts_with("A local data file is damaged: ")) << e.message();
    }
    EXPECT_FALSE(changed);
    EXPECT_EQ(read_file(registry_file(t)), "{\"a\":");
}

// A lost update would drop an entry written by another thread. Each thread's exceptions are
// collected under a mutex rather than left to escape, so one bad update reports instead of ending
// the test run.
TEST(Registry, ConcurrentUpdatesLoseNoEntry) {
    TestCore t;
    write_registry(t.core->config, {{"old", {"1", "O", 1}}});
    // Jobs finishing together: each adds its own entries while the others add
    // and remove theirs. Enough rounds that unserialised writes would drop some.
    constexpr int kThreads = 6, kRounds = 25;
    std::vector<std::thread> threads;
    std::mutex failures_mu;
    std::vector<std::string> failures;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            for (int r = 0; r < kRounds; ++r) {
                const std::string slug = "g" + std::to_string(i) + "-" + std::to_string(r);
                try {
                    // The round number goes into size_on_disk, so each permanent entry differs
                    // from the others.
                    update_registry(*t.core, [&](Registry& reg) { reg[slug] = {"1", "G", std::uint64_t(r)}; });
                    update_registry(*t.core, [&](Registry& reg) { reg["tmp-" + std::to_string(i)] = {"1", "T", 0}; });
                    update_registry(*t.core, [&](Registry& reg) { reg.erase("tmp-" + std::to_string(i)); });
                } catch (const UserError& e) {
                    std::lock_guard lock(failures_mu);
                    failures.push_back(std::string(e.code_text()) + ": " + e.message());
                }
            }
        });
    for (auto& th : threads) th.join();
    EXPECT_TRUE(failures.empty()) << failures.size() << " updates failed, first: " << failures.front();
    const Registry reg = read_registry(t.core->config);
    // 6 threads × 25 rounds gives 150 permanent entries, plus "old", for 151. Every tmp- entry was
    // erased again, so none may remain.
    EXPECT_EQ(reg.size(), std::size_t(kThreads * kRounds + 1));
    for (int i = 0; i < kThreads; ++i)
        for (int r = 0; r < kRounds; ++r) EXPECT_TRUE(reg.count("g" + std::to_string(i) + "-" + std::to_string(r)));
    EXPECT_TRUE(reg.count("old"));
}

// read_partial yields a record only when version and paused are present and valid. sha256 and size
// are optional, and null or absent both read as nullopt. Invalid JSON, a negative size or a
// non-object gives nullopt instead of an error.
TEST(PartialRecord, ReadsOnlyAWholeRecord) {
    struct Case {
        const char* name;
        const char* text;  // nullptr: no file
        std::optional<PartialDownload> want;
    };
    const Case cases[] = {
        {"written form", R"({"version":"1.2","sha256":"ab","size":1000,"paused":true})",
         PartialDownload{"1.2", "ab", 1000, true}},
        {"null and absent optionals", R"({"paused":false,"size":null,"version":"1.2"})",
         PartialDownload{"1.2", std::nullopt, std::nullopt, false}},
        {"no file", nullptr, std::nullopt},
        {"lacks paused", R"({"version":"1.2","sha256":null,"size":1})", std::nullopt},
        {"lacks version", R"({"sha256":null,"size":1,"paused":false})", std::nullopt},
        {"invalid JSON", "{\"version\":\"1.2\",", std::nullopt},
        {"negative size", R"({"version":"1","size":-1,"paused":false})", std::nullopt},
        {"an array", "[]", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempDir dir;
        if (c.text) put_file(dir.path() / "download.json", c.text);
        auto got = read_partial(dir.path());
        // Asserting first keeps the dereferences of c.want below to cases where both sides hold a
        // record.
        ASSERT_EQ(got.has_value(), c.want.has_value());
        if (!got) continue;
        EXPECT_EQ(got->version, c.want->version);
        EXPECT_EQ(got->sha256, c.want->sha256);
        EXPECT_EQ(got->size, c.want->size);
        EXPECT_EQ(got->paused, c.want->paused);
    }
    // A folder in the file's place is unreadable, which is still just "no record".
    testing::TempDir dir;
    std::filesystem::create_directories(dir.path() / "download.json");
    EXPECT_FALSE(read_partial(dir.path()));
}

// The record is written compact with a fixed key order and an explicit null. A size of 5000000000,
// above 32 bits, is written in full.
TEST(PartialRecord, WritesCompactIntoAnExistingFolder) {
    testing::TempDir dir;
    write_partial(dir.path(), {"1.2", std::nullopt, 5000000000ULL, false});
    EXPECT_EQ(read_file(dir.path() / "download.json"),
              R"({"version":"1.2","sha256":null,"size":5000000000,"paused":false})");
    try {
        // write_partial does not create its folder. The expected error text comes from opening a
        // file in the same missing folder, so the check holds on any platform, and on Linux it is
        // the ENOENT message.
        write_partial(dir.path() / "gone", {"1", "x", 1, true});
        FAIL() << "wrote into a missing folder";
    } catch (const UserError& e) {
        // In the system's own words for a folder that is not there.
        std::string missing;
        try {
            platform::File(dir.path() / "gone" / "x", platform::OpenMode::replace);
        } catch (const platform::FileError& f) {
            missing = f.what();
        }
        EXPECT_EQ(e, io_error(missing));
        if (platform::kPlatform == "linux") {
            EXPECT_EQ(missing, "No such file or directory");
        }
    }
}

}  // namespace
}  // namespace orvane
