/*
 * Tests the check that says whether any process runs from inside a game's folder, and the wait
 * that holds an install job while such a process runs. A fake process list and an injected wait
 * step stand in for the process table and the timed sleep, so each look can be counted; the step
 * gets the job's notifier, the generation it saw and the time limit. The last two tests start real
 * programs copied into the games folder, read the system process list, and check that launch and
 * uninstall refuse while the game runs and succeed once it has ended.
 */
#include "jobs/game_wait.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <future>
#include <sstream>
#include <thread>

#include "games/control.h"
#include "games/helpers.h"
#include "platform/system.h"
#include "support/child_process.h"
#include "support/eventually.h"

extern char** environ;

namespace orvane {
namespace {

using namespace std::chrono_literals;
using games_test::call;
using games_test::error_of;
using games_test::games_dir;
using games_test::put_file;
using games_test::slug_arg;
using testing::FakeProcessList;
using testing::TempDir;
using testing::TestCore;

// The cases pin down the matching rule: a process counts only if its path lies below the folder by
// whole components and with the same case. The folder is resolved through links but the process
// path is not, and a folder that does not exist is compared as given.
TEST(RunningCheck, ProcessesInsideTheFolderOnly) {
    TempDir dir;
    const auto real = dir.path() / "real";
    std::filesystem::create_directories(real / "my-game" / "bin");
    std::filesystem::create_directories(real / "my-game-tools");
    // The same folder reached through a link, as a data folder may be.
    std::filesystem::create_directory_symlink(real, dir.path() / "link");

    struct Case {
        const char* name;
        std::filesystem::path folder;
        std::vector<std::filesystem::path> processes;
        bool want;
    };
    const Case cases[] = {
        {"program in the folder", real / "my-game", {"/usr/bin/bash", real / "my-game" / "Game"}, true},
        {"program in a subfolder", real / "my-game", {real / "my-game" / "bin" / "x" / "Game"}, true},
        {"folder given with a trailing separator", real / "my-game" / "", {real / "my-game" / "Game"}, true},
        {"folder whose name merely begins with the slug", real / "my-game", {real / "my-game-tools" / "Tool"}, false},
        {"the folder's own path", real / "my-game", {real / "my-game"}, false},
        {"other case is another folder here", real / "my-game", {real / "My-Game" / "Game"}, false},
        {"no processes", real / "my-game", {}, false},
        {"unknown paths are skipped", real / "my-game", {"", real / "other" / "Game"}, false},
        {"folder given through a link", dir.path() / "link" / "my-game", {real / "my-game" / "Game"}, true},
        {"program path through a link", real / "my-game", {dir.path() / "link" / "my-game" / "Game"}, false},
        {"missing folder still matches its own path", dir.path() / "gone", {dir.path() / "gone" / "Game"}, true},
    };
    // Each case gets a fresh process list, so no process carries over from the case before.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeProcessList list;
        list.set(c.processes);
        EXPECT_EQ(is_running_from(list, c.folder), c.want);
    }
}

// Starts every test with the game's folder in place and one process, "Game", running inside it, so
// the job is blocked until a test changes the list.
struct WaitFixture {
    TestCore t;
    std::filesystem::path folder = games_dir(t) / "my-game";
    InstallJob job;

    WaitFixture() {
        std::filesystem::create_directories(folder);
        t.processes->set({folder / "Game"});
    }
    std::string run(const JobWait& wait) {
        try {
            // 777 is the byte count handed to the wait; it comes back as both "downloaded" and
            // "total" in every waiting event.
            game_wait(*t.core, "my-game", job, folder, 777, wait);
            return "ok";
        } catch (const UserError& e) {
            return std::string(e.code_text()) + ": " + e.message();
        }
    }
    std::size_t events() const { return t.events->events().size(); }
};

// The step is called once for each look that finds the game still running. The list empties during
// the third step, so the fourth look finds nothing running and the job goes on.
TEST(GameWait, HoldsTheJobWhileTheGameRuns) {
    WaitFixture f;
    int waits = 0;
    // Stands in for the 2 s sleep; the game closes during the third one.
    auto result = f.run([&](Notifier& n, std::uint64_t seen, std::chrono::milliseconds limit) {
        EXPECT_EQ(&n, &f.job.notifier);
        EXPECT_EQ(seen, n.generation());
        EXPECT_EQ(limit, 2000ms);
        EXPECT_FALSE(f.job.applying) << "a launch would be refused while the game is merely running";
        // The event for a look is sent before the step runs, so during step n there are already n
        // events.
        EXPECT_EQ(f.events(), std::size_t(waits + 1)) << "one event per look";
        if (++waits == 3) f.t.processes->set({});
        if (waits > 100) throw std::runtime_error("never left the wait");
    });
    EXPECT_EQ(result, "ok");
    EXPECT_EQ(waits, 3);
    EXPECT_TRUE(f.job.applying) << "the mark must stay set while the files are replaced";
    const auto events = f.t.events->events();
    ASSERT_EQ(events.size(), 3u);
    for (const auto& e : events) {
        EXPECT_EQ(e.name, "game-progress");
        EXPECT_EQ(e.payload.dump(),
                  R"({"slug":"my-game","phase":"waiting_for_game","downloaded":777,"total":777,"bytes_per_second":0})");
    }
}

// None of these cases may reach the step. A folder that is gone passes at once even with a process
// listed under its path, although the running check alone would match it.
TEST(GameWait, PassesAtOnceWhenNothingRunsFromTheFolder) {
    struct Case {
        const char* name;
        bool remove_folder;
        std::vector<std::string> processes;  // relative to the games folder
        bool cancelled;
        std::string expected = "ok";
    };
    const Case cases[] = {
        {"game not running", false, {"my-game-tools/Tool"}, false},
        {"game not installed yet", true, {"my-game/Game"}, false},
        // The last look before the point of no return.
        {"cancelled", false, {}, true, "cancelled: Download cancelled."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WaitFixture f;
        if (c.remove_folder) std::filesystem::remove_all(f.folder);
        std::vector<std::filesystem::path> procs;
        for (const auto& p : c.processes) procs.push_back(games_dir(f.t) / p);
        f.t.processes->set(procs);
        f.job.cancelled = c.cancelled;
        // A step that throws turns any wait into a failed case.
        EXPECT_EQ(f.run([](Notifier&, std::uint64_t, std::chrono::milliseconds) {
            throw std::runtime_error("waited although nothing runs");
        }),
                  c.expected);
        EXPECT_EQ(f.job.applying, !c.cancelled) << "the mark stays only for a job that goes on";
        EXPECT_EQ(f.events(), 0u);
    }
}

// The flag is set inside the second step without a notify, so only the next look can see it. The
// folder must survive a cancelled wait.
TEST(GameWait, CancelEndsTheWait) {
    WaitFixture f;
    int waits = 0;
    auto result = f.run([&](Notifier&, std::uint64_t, std::chrono::milliseconds) {
        if (++waits == 2) f.job.cancelled = true;
    });
    EXPECT_EQ(result, "cancelled: Download cancelled.");
    EXPECT_EQ(waits, 2);
    EXPECT_FALSE(f.job.applying);
    EXPECT_TRUE(std::filesystem::exists(f.folder));
}

// Uses the real notifier wait with a 90 s limit and a real registered job, so only the notify sent
// by the game_cancel command can end the wait within the 60 s allowed.
TEST(GameWait, GameCancelWakesAWaitingJob) {
    TestCore t;
    const auto folder = games_dir(t) / "my-game";
    std::filesystem::create_directories(folder);
    t.processes->set({folder / "Game"});
    // Registers the job under the slug so that game_cancel can find it; acquire refuses a slug
    // that already has a job.
    auto reg = JobRegistration::acquire(t.core->library, "my-game");
    ASSERT_TRUE(reg);
    // The main thread spins on this flag until the waiter is inside the step, so the cancel has to
    // wake a job that is already waiting.
    std::atomic<bool> entered{false};
    auto waiter = std::async(std::launch::async, [&]() -> std::string {
        try {
            // The real wait with a limit past the 60 s the test waits for it: only a notify ends it in time.
            game_wait(*t.core, "my-game", reg->job(), folder, 0, [&](Notifier& n, std::uint64_t seen, auto) {
                entered = true;
                n.wait(seen, 90s);
            });
            return "ok";
        } catch (const UserError& e) {
            return std::string(e.code_text());
        }
    });
    while (!entered) std::this_thread::yield();
    ASSERT_TRUE(call(*t.core, "game_cancel", slug_arg("my-game")).ok);
    ASSERT_EQ(waiter.wait_for(60s), std::future_status::ready) << "the job was not woken";
    // Only the error code is returned from the waiting thread, so "cancelled" is the whole
    // expected value.
    EXPECT_EQ(waiter.get(), "cancelled");
}

// ---- with real processes ----

// Bounded waits for the real programs, asked every 20 ms.
template <class Pred>
bool await(Pred pred) {
    // Gives a real program up to 30 s to reach the state, polling every 20 ms.
    return testing::eventually(pred, 30s, 20ms);
}

// A child that this test started itself; killed and reaped at the end of its scope.
class Child : public testing::ChildProcess {
public:
    // The program's file name is put in front of the arguments as the child's first argument.
    Child(const std::filesystem::path& program, std::vector<std::string> args)
        : ChildProcess(program.string(), with_name(program, std::move(args))) {}

private:
    static std::vector<std::string> with_name(const std::filesystem::path& program, std::vector<std::string> args) {
        args.insert(args.begin(), program.filename().string());
        return args;
    }
};

// copy_file with default options fails if the target exists, so each test copies into a fresh
// games folder.
void copy_program(const std::filesystem::path& from, const std::filesystem::path& to) {
    std::filesystem::create_directories(to.parent_path());
    std::filesystem::copy_file(from, to);  // keeps the permission bits
}

// A second copy in the sibling folder "my-game-tools" has a name that begins with the slug, so a
// check that compared only string prefixes would count it as the game.
TEST(RealProcesses, RunningCheckSeesAGameStartedFromItsFolder) {
    TestCore t;
    t.core->platform.processes = platform::make_system_process_list();
    const auto folder = games_dir(t) / "my-game";
    update_registry(*t.core, [](Registry& r) { r["my-game"] = {"1", "bin/sleep", 1}; });
    copy_program("/bin/sleep", folder / "bin" / "sleep");
    copy_program("/bin/sleep", games_dir(t) / "my-game-tools" / "sleep");

    Child tool(games_dir(t) / "my-game-tools" / "sleep", {"60"});
    ASSERT_TRUE(tool.started());
    EXPECT_TRUE(is_running_from(*t.core->platform.processes, games_dir(t) / "my-game-tools"));
    EXPECT_FALSE(is_running_from(*t.core->platform.processes, folder)) << "a sibling folder counted as the game";

    {
        Child game(folder / "bin" / "sleep", {"60"});
        ASSERT_TRUE(game.started());
        EXPECT_TRUE(is_running_from(*t.core->platform.processes, folder));
        EXPECT_EQ(error_of(call(*t.core, "game_launch", slug_arg("my-game"))),
                  "already_running: This game is already running.");
        EXPECT_EQ(error_of(call(*t.core, "game_uninstall", slug_arg("my-game"))),
                  "game_running: Close the game before uninstalling it.");
        EXPECT_TRUE(std::filesystem::exists(folder / "bin" / "sleep"));
        // The stopped game must no longer count as running as soon as stop returns.
        game.stop();
        EXPECT_FALSE(is_running_from(*t.core->platform.processes, folder));
    }
    // Uninstall now succeeds, and removes the game's folder while leaving the sibling folder
    // alone.
    EXPECT_EQ(error_of(call(*t.core, "game_uninstall", slug_arg("my-game"))), "ok");
    EXPECT_FALSE(std::filesystem::exists(folder));
    EXPECT_TRUE(std::filesystem::exists(games_dir(t) / "my-game-tools" / "sleep"));
}

// The registry names the program with a backslash, "bin\\fake_game", which must still find
// bin/fake_game on disk.
TEST(RealProcesses, LaunchStartsTheGameInItsFolderOnce) {
    TestCore t;
    t.core->platform.processes = platform::make_system_process_list();
    t.core->platform.starter = platform::make_system_starter();
    const auto bin = games_dir(t) / "my-game" / "bin";
    update_registry(*t.core, [](Registry& r) { r["my-game"] = {"1", "bin\\fake_game", 1}; });
    copy_program(ORVANE_FAKE_GAME, bin / "fake_game");

    ASSERT_EQ(error_of(call(*t.core, "game_launch", slug_arg("my-game"))), "ok");
    ASSERT_TRUE(await([&] { return std::filesystem::exists(bin / "started"); })) << "the game did not start";
    std::istringstream report(read_file(bin / "started"));
    pid_t pid = 0;
    std::string cwd;
    int argc = -1;
    // The report holds the process id, the working folder and the number of arguments, one per
    // line, as fake_game writes them.
    report >> pid >> cwd >> argc;
    // The starter reaps the game itself; this only makes sure it ends with the test.
    struct Stop {
        pid_t pid;
        bool ended = false;
        ~Stop() {
            if (!ended && pid > 0) ::kill(pid, SIGKILL);
        }
    } stop{pid};

    // The game is started with its own program folder as its working folder, compared after
    // resolving links.
    EXPECT_EQ(std::filesystem::path(cwd), std::filesystem::canonical(bin));
    EXPECT_EQ(argc, 0);
    EXPECT_EQ(error_of(call(*t.core, "game_launch", slug_arg("my-game"))),
              "already_running: This game is already running.");
    EXPECT_EQ(error_of(call(*t.core, "game_uninstall", slug_arg("my-game"))),
              "game_running: Close the game before uninstalling it.");

    // fake_game exits once this file appears in its working folder; the loop below waits until no
    // process runs from the game's folder.
    put_file(bin / "stop", "");
    ASSERT_TRUE(await([&] { return !is_running_from(*t.core->platform.processes, bin.parent_path()); }))
        << "the game did not end";
    stop.ended = true;
    EXPECT_EQ(error_of(call(*t.core, "game_uninstall", slug_arg("my-game"))), "ok");
}

}  // namespace
}  // namespace orvane
