/*
 * Tests the commands that steer install jobs. game_pause, game_resume and game_cancel change flags
 * on the job registered for a slug and bump its notifier generation, so a job blocked in
 * pause_wait wakes up. Without a job, game_cancel removes the slug's interrupted download folder.
 * downloads_pending reads ".<slug>.download" folders that no running job holds. Each test builds
 * its own TestCore with its own games folder and registers jobs through JobRegistration::acquire.
 */
#include "games/control.h"

#include <gtest/gtest.h>

#include <set>

#include <future>
#include <thread>

#include "helpers.h"
#include "support/outcome.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;
using games_test::call;
using games_test::error_of;
using games_test::games_dir;
using games_test::put_file;
using games_test::slug_arg;
using testing::TestCore;

// Runs pause_wait and turns its end into the same "code: message" text that command outcomes give:
// "ok" when it returns, the error's code and text when it throws.
std::string outcome_of_pause_wait(InstallJob& job, const JobWait& wait) {
    return testing::outcome_of([&] { pause_wait(job, wait); });
}

TEST(PauseResume, SetTheFlagOfTheSlugsJobOnly) {
    TestCore t;
    // The registration stays alive for the whole test, so the commands below find a job for
    // "my-game".
    auto reg = JobRegistration::acquire(t.core->library, "my-game");
    ASSERT_TRUE(reg);
    InstallJob& job = reg->job();

    auto seen = job.notifier.generation();
    // Pause answers null. The changed generation is what wakes a job that waits on the notifier.
    EXPECT_EQ(call(*t.core, "game_pause", slug_arg("my-game")).value, nullptr);
    EXPECT_TRUE(job.paused);
    EXPECT_NE(job.notifier.generation(), seen) << "pause did not wake the job";

    // No job: nothing happens, no error.
    for (const char* other : {"other", "", "../x"}) {
        SCOPED_TRACE(other);
        auto o = call(*t.core, "game_resume", slug_arg(other));
        EXPECT_TRUE(o.ok);
        EXPECT_EQ(o.value, nullptr);
    }
    EXPECT_TRUE(job.paused);

    seen = job.notifier.generation();
    EXPECT_TRUE(call(*t.core, "game_resume", slug_arg("my-game")).ok);
    EXPECT_FALSE(job.paused);
    EXPECT_NE(job.notifier.generation(), seen) << "resume did not wake the job";
    // Resume clears only the pause; it never sets cancelled.
    EXPECT_FALSE(job.cancelled);
}

// The real wait with a limit past the 60 s the test waits for it, so only a notify ends it in time.
JobWait notify_only(std::atomic<bool>& entered, std::atomic<int>& woken) {
    // Ignores the limit that pause_wait passes and waits on the notifier from the seen generation.
    // `entered` tells the test the job has reached the wait, and `woken` counts each wait that
    // returned true.
    return [&](Notifier& n, std::uint64_t seen, std::chrono::milliseconds) {
        entered = true;
        if (n.wait(seen, 90s)) ++woken;
    };
}

TEST(PauseWait, ResumeAndCancelWakeAWaitingJob) {
    for (const char* command : {"game_resume", "game_cancel"}) {
        SCOPED_TRACE(command);
        TestCore t;
        auto reg = JobRegistration::acquire(t.core->library, "my-game");
        ASSERT_TRUE(reg);
        InstallJob& job = reg->job();
        ASSERT_TRUE(call(*t.core, "game_pause", slug_arg("my-game")).ok);

        std::atomic<bool> entered{false};
        std::atomic<int> woken{0};
        // The wait runs on its own thread. The loop below spins until it has entered, so the
        // commands land while the job is waiting rather than before it.
        auto waiter =
            std::async(std::launch::async, [&] { return outcome_of_pause_wait(job, notify_only(entered, woken)); });
        while (!entered) std::this_thread::yield();
        // Pausing again (a second click) while it waits keeps it waiting.
        ASSERT_TRUE(call(*t.core, "game_pause", slug_arg("my-game")).ok);
        ASSERT_TRUE(call(*t.core, command, slug_arg("my-game")).ok);
        // The 60 s bound stays below the 90 s wait, so reaching ready here means a notify ended
        // the wait.
        ASSERT_EQ(waiter.wait_for(60s), std::future_status::ready) << "the job was not woken";
        EXPECT_EQ(waiter.get(), std::string(command) == "game_resume" ? "ok" : "cancelled: Download cancelled.");
        // At least one wake, not exactly one: the second pause also bumps the generation, which
        // can wake the wait before the resume or cancel does.
        EXPECT_GE(woken.load(), 1);
    }
}

TEST(Cancel, EndsThePausedJobAndLeavesItsFoldersToIt) {
    TestCore t;
    auto reg = JobRegistration::acquire(t.core->library, "my-game");
    ASSERT_TRUE(reg);
    // Interrupted downloads live beside installed games as ".<slug>.download", holding build.zip
    // and a download.json record.
    const auto folder = games_dir(t) / ".my-game.download";
    put_file(folder / "build.zip", std::string(100, 'z'));
    put_file(folder / "download.json", R"({"version":"1","sha256":null,"size":100,"paused":true})");
    reg->job().paused = true;

    EXPECT_EQ(call(*t.core, "game_cancel", slug_arg("my-game")).value, nullptr);
    EXPECT_TRUE(reg->job().cancelled);
    // With cancelled already set, even the real notifier wait ends at once with the cancelled
    // error.
    EXPECT_EQ(outcome_of_pause_wait(reg->job(), notifier_wait), "cancelled: Download cancelled.");
    // The job may still be reading from its folder or moving files out of it:
    // it removes the folder itself as it ends (the install tests show that).
    EXPECT_TRUE(std::filesystem::exists(folder / "build.zip"));
}

TEST(Cancel, WithoutAJobDiscardsTheInterruptedDownload) {
    TestCore t;
    const auto folder = games_dir(t) / ".my-game.download";
    put_file(folder / "build.zip", "zip");
    put_file(folder / "download.json", R"({"version":"1","sha256":null,"size":3,"paused":false})");
    put_file(games_dir(t) / "my-game" / "Game", "installed game stays");
    // What a run killed while it removed a download left: set aside under a
    // name no listing reads, and gone with the next removal.
    put_file(games_dir(t) / ".removing-3-.other.download" / "build.zip", "zip");
    // Before the cancel, the folder counts as an interrupted download of my-game.
    ASSERT_TRUE(call(*t.core, "downloads_pending").value.contains("my-game"));

    EXPECT_EQ(call(*t.core, "game_cancel", slug_arg("my-game")).value, nullptr);
    EXPECT_FALSE(std::filesystem::exists(folder));
    std::set<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(games_dir(t))) left.insert(e.path().filename().string());
    // The cancel removes both the my-game download folder and the ".removing-" leftover. Only the
    // installed game folder remains.
    EXPECT_EQ(left, std::set<std::string>{"my-game"});
    EXPECT_EQ(call(*t.core, "downloads_pending").value, Json::object());
    EXPECT_TRUE(std::filesystem::exists(games_dir(t) / "my-game" / "Game"));
    // Nothing left to remove is fine too.
    EXPECT_TRUE(call(*t.core, "game_cancel", slug_arg("my-game")).ok);
}

TEST(Cancel, OtherTextsNeverBecomePaths) {
    TestCore t;
    // Where those texts would lead if they were joined into a path.
    const auto decoy = t.data_dir() / "victim.download";
    put_file(decoy / "keep", "x");
    std::filesystem::create_directories(games_dir(t) / ".a");
    put_file(games_dir(t) / "..download" / "keep", "x");
    // None of these is a valid slug: path parts, dots, empty text or upper case. Each cancel is a
    // no-op that answers ok.
    for (const char* slug : {"/../victim", "a/../../victim", "..", ".", "", "../games", "My-Game"}) {
        SCOPED_TRACE(slug);
        auto o = call(*t.core, "game_cancel", slug_arg(slug));
        EXPECT_TRUE(o.ok) << error_of(o);
        EXPECT_EQ(o.value, nullptr);
    }
    EXPECT_TRUE(std::filesystem::exists(decoy / "keep"));
    EXPECT_TRUE(std::filesystem::exists(games_dir(t) / "..download" / "keep"));
    EXPECT_TRUE(std::filesystem::exists(games_dir(t) / ".a"));
}

TEST(Cancel, UnknownDataFolderFailsOnlyForAValidSlug) {
    TestCore t;
    // A valid slug needs the games folder, so the missing data folder is reported as internal with
    // its error text. An invalid slug is turned away first and answers ok.
    t.core->config.data_dir.clear();
    t.core->config.data_dir_error = "no home";
    EXPECT_EQ(error_of(call(*t.core, "game_cancel", slug_arg("my-game"))), "internal: no home");
    EXPECT_EQ(error_of(call(*t.core, "game_cancel", slug_arg("../x"))), "ok");
}

TEST(DownloadsPending, ListsInterruptedDownloadsWithoutAJob) {
    // "total" comes from the record's size; "downloaded" is build.zip's size on disk, for example
    // 1000 bytes against a total of 5000.
    const std::string record = R"({"version":"1.2","sha256":"ab","size":5000,"paused":true})";
    struct Entry {
        const char* folder;
        const char* record;       // nullptr: no download.json
        std::int64_t zip_size;    // -1: no build.zip
    };
    struct Case {
        const char* name;
        std::vector<Entry> entries;
        const char* job;  // slug with a running job, or nullptr
        std::string want;
    };
    const std::string forty(40, 'a');
    const std::string long_name = "." + forty + ".download", too_long = ".b" + forty + ".download";
    // Only ".<slug>.download" with a lower-case slug of up to 40 characters counts, so "forty"
    // passes and ".b"+forty does not. A record without a size gives a null total. An unreadable
    // record, one missing paused, or a missing record skips the folder.
    const Case cases[] = {
        {"a download with 1000 bytes on disk", {{".my-game.download", record.c_str(), 1000}}, nullptr,
         R"({"my-game":{"version":"1.2","downloaded":1000,"total":5000,"paused":true}})"},
        {"no archive yet", {{".my-game.download", R"({"version":"3","paused":false})", -1}}, nullptr,
         R"({"my-game":{"version":"3","downloaded":0,"total":null,"paused":false}})"},
        {"a running job hides its download", {{".my-game.download", record.c_str(), 10}, {".b.download", record.c_str(), 1}},
         "my-game", R"({"b":{"version":"1.2","downloaded":1,"total":5000,"paused":true}})"},
        {"names that are no download folder",
         {{".My-Game.download", record.c_str(), 1},
          {".download", record.c_str(), 1},
          {"..download", record.c_str(), 1},
          {".a b.download", record.c_str(), 1},
          {too_long.c_str(), record.c_str(), 1},
          {"my-game.download", record.c_str(), 1},
          {".my-game.patch", record.c_str(), 1},
          {long_name.c_str(), record.c_str(), 2}},
         nullptr, R"({")" + forty + R"(":{"version":"1.2","downloaded":2,"total":5000,"paused":true}})"},
        {"damaged or missing record", {{".a.download", "{\"version\":", 1}, {".b.download", R"({"version":"1"})", 1}, {".c.download", nullptr, 1}},
         nullptr, "{}"},
        {"no games folder", {}, nullptr, "{}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestCore t;
        for (const auto& e : c.entries) {
            const auto dir = games_dir(t) / e.folder;
            std::filesystem::create_directories(dir);
            if (e.record) put_file(dir / "download.json", e.record);
            if (e.zip_size >= 0) put_file(dir / "build.zip", std::string(std::size_t(e.zip_size), 'z'));
        }
        // A held registration hides that slug's download folder from the listing.
        auto reg = c.job ? JobRegistration::acquire(t.core->library, c.job) : std::nullopt;
        auto o = call(*t.core, "downloads_pending");
        ASSERT_TRUE(o.ok) << error_of(o);
        // Comparing dumps also checks the key order: version, downloaded, total, paused.
        EXPECT_EQ(o.value.dump(), c.want);
    }
}

}  // namespace
}  // namespace orvane
