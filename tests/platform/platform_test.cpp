#include <fcntl.h>
#include <signal.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <thread>

#include "app/bridge.h"
#include "app/product_config.h"
#include "base/config.h"
#include "jobs/running_check.h"
#include "library/store.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/system.h"
#include "support/eventually.h"
#include "support/fakes.h"

extern char** environ;

namespace orvane {
namespace {

using testing::TempDir;

Outcome call(Core& core, std::string_view name, const Json& args) {
    Bridge bridge(core);
    std::promise<Outcome> p;
    bridge.invoke(name, args, [&p](Outcome o) { p.set_value(std::move(o)); });
    return p.get_future().get();
}

// Waits for a file that a started program writes, up to a generous bound.
std::optional<std::string> await_file(const std::filesystem::path& p) {
    std::string text;
    const bool whole = testing::eventually(
        [&] {
            if (!std::filesystem::exists(p)) return false;
            text = read_file(p);
            return !text.empty() && text.back() == '\n';
        },
        std::chrono::seconds(10), std::chrono::milliseconds(20));
    if (!whole) return std::nullopt;
    return text;
}

class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) setenv(name, value, 1);
        else unsetenv(name);
    }
    ~ScopedEnv() {
        if (old_) setenv(name_, old_->c_str(), 1);
        else unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

TEST(ProcessStarter, PassesArgumentsVerbatimInTheWorkingFolder) {
    TempDir dir;
    auto starter = platform::make_system_starter();
    // The program is a shell here only to report what it was given; the starter
    // itself never involves one, so ';', '$' and blanks arrive untouched.
    starter->start("/bin/sh", {"-c", "printf '%s\\n' \"$PWD\" \"$1\" \"$2\" > report.tmp && mv report.tmp report", "sh",
                               "a b", "c;$(d)"},
                   dir.path());
    auto report = await_file(dir.path() / "report");
    ASSERT_TRUE(report) << "the program did not run";
    EXPECT_EQ(*report, dir.path().string() + "\na b\nc;$(d)\n");
}

// The NUL-separated environment block a process was started with.
std::vector<std::string> environment_block(const std::string& text) {
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\0', at);
        if (end == std::string::npos) end = text.size();
        out.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    std::sort(out.begin(), out.end());
    return out;
}

TEST(ProcessStarter, ChildrenInheritNoDescriptorsAndTheEnvironmentTheLauncherStartedWith) {
    TempDir dir;
    // Descriptors opened without close-on-exec, as a library might: a file and a socket pair.
    const int file = ::open("/dev/null", O_RDONLY);
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    ASSERT_GE(file, 0);
    // What the window sets for itself after the start, and something else set late.
    ScopedEnv arenas("MALLOC_ARENA_MAX", "2");
    ScopedEnv jit("JSC_useJIT", "0");
    ScopedEnv late("ORVANE_SET_AFTER_START", "1");

    // The child tells its process id and then becomes a sleeping program, whose
    // descriptors and environment are read from outside while it waits.
    platform::make_system_starter()->start("/bin/sh", {"-c", "echo $$ > pid.tmp && mv pid.tmp pid && exec sleep 60"},
                                           dir.path());
    ::close(file);
    ::close(pair[0]);
    ::close(pair[1]);
    auto pid_text = await_file(dir.path() / "pid");
    ASSERT_TRUE(pid_text) << "the program did not run";
    const pid_t pid = std::stoi(*pid_text);
    struct KillAtEnd {
        pid_t pid;
        ~KillAtEnd() { ::kill(pid, SIGKILL); }
    } kill_at_end{pid};
    const std::filesystem::path proc = "/proc/" + std::to_string(pid);
    testing::eventually([&] { return read_file(proc / "comm") == "sleep\n"; }, std::chrono::seconds(10),
                        std::chrono::milliseconds(20));
    ASSERT_EQ(read_file(proc / "comm"), "sleep\n");
    // The program may hold a file of its own for a moment while it starts (its
    // locale, say); an inherited descriptor stays for good.
    const std::vector<std::string> standard{"0", "1", "2"};
    std::vector<std::string> fds;
    testing::eventually(
        [&] {
            fds.clear();
            for (const auto& e : std::filesystem::directory_iterator(proc / "fd")) fds.push_back(e.path().filename());
            std::sort(fds.begin(), fds.end());
            return fds == standard;
        },
        std::chrono::seconds(2), std::chrono::milliseconds(20));
    auto given = environment_block(read_file(proc / "environ"));
    // The shell sets PWD to its working folder before it runs the program.
    std::erase_if(given, [](const std::string& v) { return v.starts_with("PWD="); });
    auto started_with = environment_block(read_file("/proc/self/environ"));
    std::erase_if(started_with, [](const std::string& v) { return v.starts_with("PWD="); });

    EXPECT_EQ(fds, standard);
    // This process's own start environment, as the kernel kept it.
    EXPECT_EQ(given, started_with);
    EXPECT_EQ(std::count(given.begin(), given.end(), "ORVANE_SET_AFTER_START=1"), 0);
}

TEST(ProcessStarter, MissingProgramFailsWithTheSystemText) {
    TempDir dir;
    auto starter = platform::make_system_starter();
    try {
        starter->start(dir.path() / "absent", {}, dir.path());
        FAIL() << "started a program that does not exist";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "No such file or directory");
    }
}

TEST(ProcessList, SeesRunningPrograms) {
    auto list = platform::make_system_process_list()->paths_in_use();
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self);
    ASSERT_GT(n, 0);
    EXPECT_NE(std::find(list.begin(), list.end(), std::filesystem::path(std::string(self, n))), list.end());
}

// A program started in `working_dir`, ended and reaped when the object goes.
class RunningProgram {
public:
    RunningProgram(const std::vector<std::string>& argv, const std::filesystem::path& working_dir) {
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addchdir_np(&actions, working_dir.c_str());
        // Standard input is a pipe nobody writes to, so a script can wait on it
        // with the shell's own `read` and start no process of its own.
        if (::pipe2(input_, O_CLOEXEC) == 0) posix_spawn_file_actions_adddup2(&actions, input_[0], STDIN_FILENO);
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attr, 0);
        if (posix_spawn(&pid_, args[0], &actions, &attr, args.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
        // posix_spawn returns while the kernel may still be setting up the new
        // program; its command line shows once that is done.
        const std::string cmdline = "/proc/" + std::to_string(pid_) + "/cmdline";
        for (int i = 0; pid_ > 0 && i < 500 && read_file(cmdline).empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ~RunningProgram() {
        for (int fd : input_)
            if (fd >= 0) ::close(fd);
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    bool running() const { return pid_ > 0; }

private:
    pid_t pid_ = -1;
    int input_[2] = {-1, -1};
};

TEST(RunningCheck, SeesGamesStartedThroughAScriptOrWorkingInTheFolder) {
    TempDir root;
    const auto game = root.path() / "games" / "my-game";
    std::filesystem::create_directories(game / "bin");
    std::filesystem::create_directories(root.path() / "games" / "my-game-tools");
    // The scripts wait in the shell itself (on standard input), so each case is
    // one process and ends with it.
    write_file(game / "game.sh", "read line\n");
    write_file(root.path() / "games" / "my-game-tools" / "tool.sh", "read line\n");
    struct Case {
        const char* name;
        std::vector<std::string> argv;
        std::filesystem::path working_dir;
        bool want;
    };
    const Case cases[] = {
        {"a script started in the game folder", {"/bin/sh", "game.sh"}, game, true},
        {"a script named by its full path", {"/bin/sh", (game / "game.sh").string()}, "/", true},
        {"a script named from outside", {"/bin/sh", "-e", "games/my-game/game.sh"}, root.path(), true},
        {"a program working in a subfolder", {"/bin/sleep", "60"}, game / "bin", true},
        {"a script in a folder that merely begins with the name",
         {"/bin/sh", "tool.sh"}, root.path() / "games" / "my-game-tools", false},
        {"a program working beside the games", {"/bin/sleep", "60"}, root.path() / "games", false},
    };
    auto processes = platform::make_system_process_list();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RunningProgram program(c.argv, c.working_dir);
        ASSERT_TRUE(program.running());
        EXPECT_EQ(is_running_from(*processes, game), c.want);
    }
}

TEST(RunningCheck, AGameRunningFromAScriptIsNeitherStartedAgainNorUninstalled) {
    testing::TestCore t;
    t.core->platform.processes = platform::make_system_process_list();
    const auto game = t.data_dir() / "games" / "my-game";
    std::filesystem::create_directories(game);
    write_file(game / "game.sh", "read line\n");
    update_registry(*t.core, [](Registry& r) { r["my-game"] = {"1.0", "game.sh", 1}; });
    // The game as the launcher starts it: in its own folder.
    RunningProgram program({"/bin/sh", "game.sh"}, game);
    ASSERT_TRUE(program.running());
    EXPECT_EQ(json::compact(call(*t.core, "game_launch", Json{{"slug", "my-game"}}).value),
              R"({"code":"already_running","message":"This game is already running."})");
    EXPECT_EQ(json::compact(call(*t.core, "game_uninstall", Json{{"slug", "my-game"}}).value),
              R"({"code":"game_running","message":"Close the game before uninstalling it."})");
    EXPECT_TRUE(std::filesystem::exists(game / "game.sh"));
    EXPECT_TRUE(t.starter->starts().empty());
}

TEST(Opener, HandsTheTargetToTheDesktopOpenerAsOneArgument) {
    TempDir dir;
    const auto record = dir.path() / "opened";
    // A stand-in for the desktop's opener, found first on PATH.
    const auto fake = dir.path() / "xdg-open";
    write_file(fake, "#!/bin/sh\nprintf '%s|%s\\n' \"$#\" \"$1\" >> '" + record.string() + "'\n");
    std::filesystem::permissions(fake, std::filesystem::perms::owner_all);
    ScopedEnv path("PATH", (dir.path().string() + ":" + std::getenv("PATH")).c_str());
    auto opener = platform::make_system_opener();
    opener->open_url("https://orvane.example/link?code=AB12CD&x=1");
    auto got = await_file(record);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, "1|https://orvane.example/link?code=AB12CD&x=1\n");
}

// A stand-in for the desktop's opener, first on PATH while the object lives.
class FakeDesktopOpener {
public:
    explicit FakeDesktopOpener(const std::string& body)
        : path_("PATH", (dir_.path().string() + ":" + std::getenv("PATH")).c_str()) {
        const auto fake = dir_.path() / "xdg-open";
        write_file(fake, "#!/bin/sh\n" + body + "\n");
        std::filesystem::permissions(fake, std::filesystem::perms::owner_all);
    }
    const std::filesystem::path& dir() const { return dir_.path(); }

private:
    TempDir dir_;
    ScopedEnv path_;
};

std::string failure_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "ok";
}

TEST(Opener, ReportsTheDesktopOpenersVerdict) {
    struct Case {
        const char* name;
        const char* script;
        const char* want;
    };
    // The exit statuses the desktop opener documents.
    const Case cases[] = {
        {"opened", "exit 0", "ok"},
        {"bad arguments", "exit 1", "The desktop opener refused the request (exit status 1)."},
        {"nothing there", "exit 2", "The file or folder does not exist (exit status 2)."},
        {"a tool missing", "exit 3", "A program the desktop opener needs is missing (exit status 3)."},
        {"action failed", "exit 4", "The desktop opener could not open it (exit status 4)."},
        {"another status", "exit 9", "The desktop opener failed (exit status 9)."},
        {"killed", "kill -9 $$", "The desktop opener was stopped (signal 9)."},
    };
    auto opener = platform::make_system_opener();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeDesktopOpener fake(c.script);
        EXPECT_EQ(failure_of([&] { opener->open_url("https://orvane.example/"); }), c.want);
        EXPECT_EQ(failure_of([&] { opener->open_folder(fake.dir()); }), c.want);
    }
}

TEST(Opener, FailuresReachTheCommandsAsTheirErrors) {
    FakeDesktopOpener fake("exit 2");
    testing::TestCore t;
    t.core->platform.opener = platform::make_system_opener();
    update_registry(*t.core, [](Registry& r) { r["my-game"] = {"1.0", "Game", 1}; });
    std::filesystem::create_directories(t.data_dir() / "games" / "my-game");
    const std::string text = "The file or folder does not exist (exit status 2).";
    EXPECT_EQ(json::compact(call(*t.core, "game_open_folder", Json{{"slug", "my-game"}}).value),
              json::compact(Json{{"code", "open_failed"}, {"message", text}}));
    EXPECT_EQ(json::compact(call(*t.core, "open_website", Json{{"path", "/terms"}}).value),
              json::compact(Json{{"code", "browser"}, {"message", text}}));
}

TEST(Opener, AnOpenerThatStaysRunningHasOpenedIt) {
    // Without a desktop session the opener runs the browser itself and lasts as
    // long as the browser does; the launcher does not wait for that.
    FakeDesktopOpener fake("cd \"$(dirname \"$0\")\" && echo $$ > pid.tmp && mv pid.tmp pid && exec sleep 60");
    EXPECT_EQ(failure_of([] { platform::make_system_opener()->open_url("https://orvane.example/"); }), "ok");
    auto pid = await_file(fake.dir() / "pid");
    ASSERT_TRUE(pid);
    ::kill(std::stoi(*pid), SIGKILL);
}

TEST(Opener, NoDesktopOpenerIsAnError) {
    TempDir empty;
    ScopedEnv path("PATH", empty.path().c_str());
    EXPECT_THROW(platform::make_system_opener()->open_url("https://orvane.example/"), std::runtime_error);
}

TEST(DataFolder, FollowsTheBaseDirectoryRules) {
    {
        ScopedEnv xdg("XDG_DATA_HOME", "/srv/data");
        ScopedEnv home("HOME", "/home/u");
        EXPECT_EQ(platform::user_data_root(), "/srv/data");
    }
    {
        ScopedEnv xdg("XDG_DATA_HOME", "relative/data");
        ScopedEnv home("HOME", "/home/u");
        EXPECT_EQ(platform::user_data_root(), "/home/u/.local/share") << "a relative value is ignored";
    }
    {
        ScopedEnv xdg("XDG_DATA_HOME", nullptr);
        ScopedEnv home("HOME", "/home/u");
        EXPECT_EQ(platform::user_data_root(), "/home/u/.local/share");
        auto config = product_config();
        EXPECT_EQ(config.data_dir, "/home/u/.local/share/com.orvane.launcher");
        EXPECT_FALSE(config.website.empty());
        EXPECT_NE(config.website.back(), '/');
    }
}

}  // namespace
}  // namespace orvane
