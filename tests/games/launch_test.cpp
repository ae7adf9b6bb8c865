/*
 * Tests the game_launch, game_open_folder and game_uninstall commands by sending them through
 * call() to a TestCore whose program starter, folder opener and list of running processes are test
 * doubles that record requests or fail on demand. The install helper writes a registry entry and
 * lays out the game's folder. Each table-driven test builds a fresh TestCore per case, so no state
 * carries over between cases. Launch tests check the program and working directory handed to the
 * starter, and that every refusal yields its error prefix and starts nothing. Uninstall tests
 * share UninstallFixture and check what is removed, what is kept, and that a refusal or an
 * undeletable file leaves everything in place.
 */
#include "games/launch.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>

#include "games/control.h"
#include "helpers.h"

namespace orvane {
namespace {

using games_test::call;
using games_test::error_of;
using games_test::games_dir;
using games_test::put_file;
using games_test::slug_arg;
using testing::TestCore;

// Registers `slug` as installed with `executable` and puts a file at each of `files`
// (relative to the game's folder).
void install(TestCore& t, const std::string& slug, const std::string& executable,
             const std::vector<std::string>& files) {
    // The other fields of the entry are fixed values; only the executable differs between tests.
    update_registry(*t.core, [&](Registry& r) { r[slug] = {"1.0", executable, 123}; });
    std::filesystem::create_directories(games_dir(t) / slug);
    // An empty list leaves the registered executable absent on disk, which the refusal cases use
    // for the path checks and for missing_files.
    for (const auto& f : files) put_file(games_dir(t) / slug / f, "program");
}

TEST(Launch, StartsTheProgramInTheFolderThatHoldsIt) {
    struct Case {
        const char* executable;
        const char* file;     // where the program lies in the game folder
        const char* workdir;  // relative to the game folder
    };
    // Backslashes in the executable act as folder separators, so "bin\\x64\\Game" maps to the file
    // bin/x64/Game and the working folder bin/x64; an empty workdir means the game folder itself.
    const Case cases[] = {
        {"bin/Game.exe", "bin/Game.exe", "bin"},
        {"Game", "Game", ""},
        {"bin\\x64\\Game", "bin/x64/Game", "bin/x64"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.executable);
        TestCore t;
        install(t, "my-game", c.executable, {c.file});
        // A running download of an update does not keep the game from starting.
        auto reg = JobRegistration::acquire(t.core->library, "my-game");
        // reg stays alive across the call, so the job is still registered while the launch runs.
        auto o = call(*t.core, "game_launch", slug_arg("my-game"));
        ASSERT_TRUE(o.ok) << error_of(o);
        // A successful launch returns a null value rather than any data.
        EXPECT_EQ(o.value, nullptr);
        const auto folder = games_dir(t) / "my-game";
        auto starts = t.starter->starts();
        ASSERT_EQ(starts.size(), 1u);
        EXPECT_EQ(starts[0].program, folder / c.file);
        EXPECT_TRUE(starts[0].args.empty());
        // For "Game" the working directory is the game folder; for "bin/x64/Game" it is
        // folder/bin/x64, the folder that holds the program.
        EXPECT_EQ(starts[0].working_dir, *c.workdir ? folder / c.workdir : folder);
    }
}

TEST(Launch, RefusalsStartNothing) {
    struct Case {
        const char* name;
        const char* slug;
        std::function<void(TestCore&)> setup;
        std::string want;  // "code: message", or its beginning
    };
    // Returns a setup lambda that copies exe and files, so it still works after this factory call
    // returns.
    const auto installed = [](const char* exe, std::vector<std::string> files) {
        return [=](TestCore& t) { install(t, "my-game", exe, files); };
    };
    // Shared by every case whose executable path is absolute, climbs out, has a drive letter, is
    // empty or resolves outside the folder.
    const std::string misconfigured = "bad_build: This game is misconfigured. Try reinstalling it.";
    // The slug cases install the game anyway, so their refusal comes from slug validation and not
    // from a missing registry entry.
    const Case cases[] = {
        {"not a slug", "../my-game", installed("Game", {"Game"}), "invalid: Unknown game."},
        {"upper case is not a slug", "My-Game", installed("Game", {"Game"}), "invalid: Unknown game."},
        {"not installed", "other", installed("Game", {"Game"}), "not_installed: This game isn't installed."},
        {"damaged registry", "my-game",
         [](TestCore& t) { put_file(t.data_dir() / "installed.json", "[]"); },
         "io: A local data file is damaged: "},
        {"files being replaced", "my-game",
         [](TestCore& t) {
             install(t, "my-game", "Game", {"Game"});
             auto job = std::make_shared<InstallJob>();
             // Only a job that is replacing files blocks the launch; the first test shows that a
             // job acquired without this flag does not.
             job->applying = true;
             register_job(t.core->library, "my-game", job);
         },
         "busy: This game is being updated. It will be ready in a moment."},
        {"already running", "my-game",
         [](TestCore& t) {
             install(t, "my-game", "bin/Game", {"bin/Game"});
             // The running set holds an unrelated program and the game's own executable; the
             // game's path is what triggers the refusal.
             t.processes->set({"/usr/bin/bash", games_dir(t) / "my-game" / "bin" / "Game"});
         },
         "already_running: This game is already running."},
        {"absolute executable", "my-game", installed("/bin/sh", {}), misconfigured},
        {"executable climbing out", "my-game", installed("../other/Game", {}), misconfigured},
        {"drive letter", "my-game", installed("C:\\Game.exe", {}), misconfigured},
        {"empty executable", "my-game", installed("", {}), misconfigured},
        {"executable deleted by hand", "my-game", installed("bin/Game", {"bin/Other"}),
         "missing_files: Some game files are missing. Reinstall the game to fix it."},
        {"link leading out of the game folder", "my-game",
         [](TestCore& t) {
             install(t, "my-game", "bin/Game", {});
             put_file(t.temp.path() / "elsewhere" / "Game", "not the game");
             // bin is a symlink to a folder outside the game folder that holds a real Game file,
             // so the file exists but is refused as misconfigured rather than as missing.
             std::filesystem::create_directory_symlink(t.temp.path() / "elsewhere", games_dir(t) / "my-game" / "bin");
         },
         misconfigured},
        {"start fails", "my-game",
         [](TestCore& t) {
             install(t, "my-game", "Game", {"Game"});
             // The starter's failure text is appended after "launch_failed: The game couldn't
             // start: ".
             t.starter->fail_with = "Permission denied";
         },
         "launch_failed: The game couldn't start: Permission denied"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestCore t;
        c.setup(t);
        auto o = call(*t.core, "game_launch", slug_arg(c.slug));
        // The match is on a prefix because the damaged-registry message goes on with details after
        // its colon.
        EXPECT_TRUE(error_of(o).starts_with(c.want)) << error_of(o);
        EXPECT_TRUE(t.starter->starts().empty());
    }
}

TEST(OpenFolder, OpensTheInstallFolder) {
    TestCore t;
    install(t, "my-game", "Game", {"Game"});
    // The refusals are checked first so that opened() is still empty before the one successful
    // call.
    EXPECT_EQ(error_of(call(*t.core, "game_open_folder", slug_arg("other"))),
              "not_installed: This game isn't installed.");
    EXPECT_EQ(error_of(call(*t.core, "game_open_folder", slug_arg("a/b"))), "invalid: Unknown game.");
    EXPECT_TRUE(t.opener->opened().empty());

    auto o = call(*t.core, "game_open_folder", slug_arg("my-game"));
    ASSERT_TRUE(o.ok) << error_of(o);
    EXPECT_EQ(t.opener->opened(), std::vector<std::string>{(games_dir(t) / "my-game").string()});

    // The opener's failure text is passed through unchanged after "open_failed: ".
    t.opener->fail_with = "The folder does not exist.";
    EXPECT_EQ(error_of(call(*t.core, "game_open_folder", slug_arg("my-game"))),
              "open_failed: The folder does not exist.");
}

struct UninstallFixture {
    TestCore t;
    // t is declared before these members, so it is already constructed when their initializers
    // call games_dir and data_dir.
    std::filesystem::path folder = games_dir(t) / "my-game";
    std::filesystem::path manifest = t.data_dir() / "manifests" / "my-game.json";

    UninstallFixture() {
        install(t, "my-game", "bin/Game", {"bin/Game", "data/level1"});
        // A second installed game, with its own manifest and download, shows that uninstall
        // touches only the target slug.
        install(t, "other", "Other", {"Other"});
        put_file(manifest, "{}");
        put_file(t.data_dir() / "manifests" / "other.json", "{}");
        // An interrupted download and staged files of the game, and of another.
        put_file(games_dir(t) / ".my-game.download" / "download.json", R"({"version":"2","paused":true})");
        put_file(games_dir(t) / ".my-game.patch" / "x", "x");
        put_file(games_dir(t) / ".other.download" / "download.json", R"({"version":"2","paused":true})");
    }
    Outcome uninstall(const char* slug = "my-game") { return call(*t.core, "game_uninstall", slug_arg(slug)); }
    // True only if the game's data file, its manifest, its registry entry and its pending download
    // all remain.
    bool untouched() const {
        return std::filesystem::exists(folder / "data" / "level1") && std::filesystem::exists(manifest) &&
               read_registry(t.core->config).count("my-game") &&
               std::filesystem::exists(games_dir(t) / ".my-game.download" / "download.json");
    }
};

TEST(Uninstall, RemovesFolderManifestAndEntryOnly) {
    UninstallFixture f;
    auto o = f.uninstall();
    ASSERT_TRUE(o.ok) << error_of(o);
    EXPECT_EQ(o.value, nullptr);
    EXPECT_FALSE(std::filesystem::exists(f.folder));
    EXPECT_FALSE(std::filesystem::exists(f.manifest));
    const auto reg = read_registry(f.t.core->config);
    EXPECT_EQ(reg.size(), 1u);
    EXPECT_TRUE(reg.count("other"));
    EXPECT_TRUE(std::filesystem::exists(games_dir(f.t) / "other" / "Other"));
    EXPECT_TRUE(std::filesystem::exists(f.t.data_dir() / "manifests" / "other.json"));
    // Nothing of the game is left for the interface's automatic resume to
    // install again; the other game's download stays.
    EXPECT_FALSE(std::filesystem::exists(games_dir(f.t) / ".my-game.download"));
    EXPECT_FALSE(std::filesystem::exists(games_dir(f.t) / ".my-game.patch"));
    // The registry of pending downloads no longer lists the game either.
    EXPECT_FALSE(pending_downloads(*f.t.core).count("my-game"));
    EXPECT_TRUE(std::filesystem::exists(games_dir(f.t) / ".other.download" / "download.json"));
    // A second uninstall finds no entry and is refused as not installed.
    EXPECT_EQ(error_of(f.uninstall()), "not_installed: This game isn't installed.");
}

TEST(Uninstall, FolderRemovedByHandStillUninstalls) {
    UninstallFixture f;
    // The game folder is gone before the call, yet uninstall still succeeds and clears the
    // registry entry and manifest.
    std::filesystem::remove_all(f.folder);
    auto o = f.uninstall();
    ASSERT_TRUE(o.ok) << error_of(o);
    EXPECT_FALSE(read_registry(f.t.core->config).count("my-game"));
    EXPECT_FALSE(std::filesystem::exists(f.manifest));
}

TEST(Uninstall, RefusalsRemoveNothing) {
    struct Case {
        const char* name;
        const char* slug;
        std::function<void(UninstallFixture&)> setup;
        std::string want;
    };
    const Case cases[] = {
        {"an install is running", "my-game",
         [](UninstallFixture& f) { register_job(f.t.core->library, "my-game", std::make_shared<InstallJob>()); },
         "busy: Wait for the installation to finish."},
        {"the game runs", "my-game",
         [](UninstallFixture& f) { f.t.processes->set({f.folder / "bin" / "Game"}); },
         "game_running: Close the game before uninstalling it."},
        {"not a slug", "my-game/..", [](UninstallFixture&) {}, "invalid: Unknown game."},
        {"damaged registry", "my-game",
         [](UninstallFixture& f) { write_file(f.t.data_dir() / "installed.json", "{\"my-game\":"); },
         "io: A local data file is damaged: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UninstallFixture f;
        c.setup(f);
        auto o = f.uninstall(c.slug);
        EXPECT_TRUE(error_of(o).starts_with(c.want)) << error_of(o);
        EXPECT_TRUE(std::filesystem::exists(f.folder / "data" / "level1"));
        EXPECT_TRUE(std::filesystem::exists(f.manifest));
    }
}

// Makes one file of a folder impossible to delete for the guard's lifetime, the
// way a program that holds it open does on some systems. As root, permission
// bits do not stop a removal, so the file is marked immutable instead.
class Undeletable {
public:
    explicit Undeletable(std::filesystem::path file) : file_(std::move(file)) {
        // As root, missing write permission does not stop a removal, so the immutable flag is the
        // only option there.
        if (geteuid() == 0) {
            immutable_ = set_immutable(true);
        } else {
            // Dropping write permission on the parent folder stops unlinking its entries, while
            // read and exec still allow listing and reaching the file.
            std::filesystem::permissions(file_.parent_path(), std::filesystem::perms::owner_read |
                                                                  std::filesystem::perms::owner_exec);
            read_only_dir_ = true;
        }
    }
    ~Undeletable() {
        // The immutable flag has to be cleared, and write permission given back, before the
        // temporary folder is cleaned up, or that cleanup would fail on this file.
        if (immutable_) set_immutable(false);
        if (read_only_dir_)
            std::filesystem::permissions(file_.parent_path(), std::filesystem::perms::owner_all);
    }
    // False when set_immutable failed, for example because the file could not be opened or the
    // file system rejects the flags ioctl.
    bool active() const { return immutable_ || read_only_dir_; }

private:
    bool set_immutable(bool on) {
        int fd = ::open(file_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return false;
        int flags = 0;
        // The flags are read, changed and written back, so only FS_IMMUTABLE_FL changes and all
        // other inode flags are kept.
        bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        if (ok) {
            flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
            ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
        ::close(fd);
        return ok;
    }
    std::filesystem::path file_;
    bool immutable_ = false;
    bool read_only_dir_ = false;
};

TEST(Uninstall, FilesThatCannotBeRemovedKeepTheGameInstalled) {
    UninstallFixture f;
    Undeletable held(f.folder / "data" / "level1");
    // Without an active guard the file could be deleted, and the test would prove nothing.
    if (!held.active()) GTEST_SKIP() << "this file system cannot make a file undeletable";
    auto o = f.uninstall();
    EXPECT_TRUE(error_of(o).starts_with("io: A file operation failed: ")) << error_of(o);
    // A failed removal leaves the registry entry, the manifest and even the pending download in
    // place, not only the file that could not be deleted.
    EXPECT_TRUE(f.untouched());
}

}  // namespace
}  // namespace orvane
