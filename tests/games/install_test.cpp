// game_install against the dev service: fresh installs that end with the exact
// build on disk, updates file by file and their fallback to the whole archive,
// the cleanup rules after cancel, damage and other failures, hostile entry
// names, and the unpacking stage's own failures on local archives.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>
#include <zlib.h>

#include <future>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "auth/session.h"
#include "zip/directory.h"
#include "delta/manifest.h"
#include "devservice/games_catalogue.h"
#include "devservice/service.h"
#include "games/control.h"
#include "games/helpers.h"
#include "games/install_fixture.h"
#include "games/install.h"
#include "games/install_unpack.h"
#include "games/signed_in_service.h"
#include "platform/files.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using devservice::ArchiveFault;
using devservice::ZipEntry;
using games_test::call;
using games_test::error_of;
using games_test::slug_arg;

using games_test::outcome_of;
using games_test::eventually;
using games_test::InstallTest;
using games_test::crc_of;
using games_test::files_in_archive;
using games_test::unpacked_bytes;
using games_test::inode;
using games_test::files_in_folder;
using games_test::damaged;
using games_test::is_executable;


TEST_F(InstallTest, FreshInstallLeavesExactlyTheBuild) {
    struct Case {
        const char* name;
        std::string slug;
        std::string prefix;  // the top folder the root search must strip
    };
    for (const Case& c : {Case{"one top folder and a __MACOSX tree, with size", "ember-trail", "Ember Trail/"},
                          Case{"program at the top, without size or hash", "tiny-orbit", ""}}) {
        SCOPED_TRACE(c.name);
        Outcome o = call(core(), "game_install", slug_arg(c.slug));
        ASSERT_EQ(error_of(o), "ok");
        const auto a = archive(c.slug, "1.0");
        // Every byte unpacked counts, the __MACOSX tree included.
        const std::uint64_t unpacked = unpacked_bytes(a.file);
        EXPECT_EQ(o.value, (Json{{"version", "1.0"}, {"executable", a.executable}, {"size_on_disk", unpacked}}));
        EXPECT_EQ(read_registry(core().config).at(c.slug).size_on_disk, unpacked);
        expect_installed(c.slug, "1.0", c.prefix);
        auto events = progress(c.slug);
        ASSERT_FALSE(events.empty());
        if (!core().config.unpack_while_downloading) {
            for (const Json& e : events) {
                if (e["phase"] == "downloading") {
                    EXPECT_FALSE(e.contains("unpacked")) << "nothing is unpacked while it arrives";
                }
            }
        }
        // The bar is full as the folder goes in place: all downloaded, all unpacked.
        EXPECT_EQ(events.back(), (Json{{"slug", c.slug},
                                       {"phase", "installing"},
                                       {"downloaded", a.size},
                                       {"total", a.size},
                                       {"bytes_per_second", 0},
                                       {"unpacked", a.size}}));
    }
}

// Ranged reads of the archive's directory, as against downloads of the rest of it.
bool is_directory_read(const std::string& range) {
    return !range.empty() && (range.starts_with("bytes=-") || !range.ends_with('-'));
}

TEST_F(InstallTest, WhatAGameTakesOnDiskIsKnownBeforeItsDownload) {
    for (const std::string slug : {"ember-trail", "tiny-orbit"}) {
        SCOPED_TRACE(slug);
        const auto a = archive(slug, "1.0");
        games().clear_downloads();
        Outcome size = call(core(), "game_install_size", slug_arg(slug));
        ASSERT_EQ(error_of(size), "ok");
        EXPECT_EQ(size.value, (Json{{"download", a.size}, {"on_disk", unpacked_bytes(a.file)}}));
        auto reads = games().downloads();
        EXPECT_LE(reads.size(), 3u);
        for (const auto& d : reads) EXPECT_TRUE(is_directory_read(d.range)) << d.range;

        // The install looks first, the same way, then downloads once; what it
        // said the game would take is what it took.
        games().clear_downloads();
        Outcome o = call(core(), "game_install", slug_arg(slug));
        ASSERT_EQ(error_of(o), "ok");
        EXPECT_EQ(o.value["size_on_disk"], size.value["on_disk"]);
        const auto requests = games().downloads();
        ASSERT_EQ(requests.size(), reads.size() + 1);
        for (std::size_t i = 0; i < reads.size(); ++i) EXPECT_TRUE(is_directory_read(requests[i].range));
        EXPECT_EQ(requests.back().range, "");
        EXPECT_TRUE(saw_phase(slug, "checking"));
    }

    // A server that cannot send parts: no size, and the install goes on as before.
    games().offer("1.0", "ember-trail");
    ArchiveFault whole;
    whole.ignore_range = true;
    games().set_fault("tiny-orbit", whole);
    fs::remove_all(install("tiny-orbit"));
    update_registry(core(), [](Registry& r) { r.erase("tiny-orbit"); });
    EXPECT_TRUE(error_of(call(core(), "game_install_size", slug_arg("tiny-orbit"))).starts_with("delta_unsupported: "));
    EXPECT_EQ(error_of(call(core(), "game_install", slug_arg("tiny-orbit"))), "ok");
    expect_installed("tiny-orbit", "1.0", "");
}

TEST_F(InstallTest, AGameThatCannotFitFailsBeforeItsFirstByte) {
    // Nothing fits once the launcher wants to leave more than any disk holds
    // free; the figures are the disk's own.
    core().config.keep_free = std::uint64_t{1} << 60;
    struct Case {
        const char* name;
        bool installed;  // 1.0 is there: the update goes file by file
    };
    for (const Case c : {Case{"first install", false}, Case{"update", true}}) {
        SCOPED_TRACE(c.name);
        const std::string slug = "ember-trail";
        if (c.installed) {
            core().config.keep_free = 0;
            ASSERT_EQ(error_of(call(core(), "game_install", slug_arg(slug))), "ok");
            core().config.keep_free = std::uint64_t{1} << 60;
            games().offer("1.1", slug);
            refresh();
        }
        games().clear_downloads();
        Outcome o = call(core(), "game_install", slug_arg(slug));
        const std::string error = error_of(o);
        EXPECT_TRUE(error.starts_with("no_space: Not enough disk space: ")) << error;
        EXPECT_TRUE(error.ends_with(" free.")) << error;
        for (const auto& d : games().downloads()) EXPECT_TRUE(is_directory_read(d.range)) << d.range;
        EXPECT_FALSE(fs::exists(partial(slug) / "build.zip"));
        EXPECT_EQ(find_job(core().library, slug), nullptr);
        if (c.installed) {
            // The update stopped before its first file: 1.0 is as it was.
            EXPECT_TRUE(files_in_folder(install(slug)) == files_in_archive(archive(slug, "1.0").file, "Ember Trail/"));
            EXPECT_EQ(read_registry(core().config).at(slug).version, "1.0");
            if (fs::exists(staging(slug))) {
                EXPECT_TRUE(files_in_folder(staging(slug)).empty());
            }
        }
    }
}

TEST_F(InstallTest, UpdateGoesFileByFileAndFallsBackToTheWholeArchive) {
    struct Case {
        const char* name;
        bool ignore_ranges;
    };
    for (const Case& c : {Case{"ranges honoured", false}, Case{"ranges ignored", true}}) {
        SCOPED_TRACE(c.name);
        games().offer("1.0", "ember-trail");
        refresh();
        ASSERT_EQ(error_of(call(core(), "game_install", slug_arg("ember-trail"))), "ok");
        const fs::path program = install("ember-trail") / "bin/ember-trail";
        const fs::path world = install("ember-trail") / "data/world.dat";
        const ino_t program_before = inode(program), world_before = inode(world);
        games().offer("1.1", "ember-trail");
        refresh();
        games().clear_downloads();
        if (c.ignore_ranges) {
            ArchiveFault f;
            f.ignore_range = true;
            games().set_fault("ember-trail", f);
        }

        ASSERT_EQ(error_of(call(core(), "game_install", slug_arg("ember-trail"))), "ok");
        games().clear_faults();
        expect_installed("ember-trail", "1.1", "Ember Trail/");
        EXPECT_FALSE(fs::exists(install("ember-trail") / "data/old-notes.txt"));

        const auto size = archive("ember-trail", "1.1").size;
        bool whole = false;
        for (const auto& d : games().downloads()) whole = whole || (d.range.empty() && d.complete && d.sent == size);
        // A file put in place is a new file; one left alone keeps its inode.
        EXPECT_NE(inode(world), world_before);
        if (c.ignore_ranges) {
            EXPECT_TRUE(whole) << "the fallback downloads the whole archive";
            EXPECT_NE(inode(program), program_before) << "the fallback replaces the whole folder";
        } else {
            EXPECT_FALSE(whole);
            EXPECT_EQ(inode(program), program_before) << "an unchanged file was fetched again";
            for (const auto& d : games().downloads()) EXPECT_EQ(d.status, 206) << d.range;
        }
    }
}

TEST_F(InstallTest, CancelMidDownloadRemovesTheWorkingFolders) {
    ArchiveFault slow;
    slow.rate = 64 * 1024;
    games().set_fault("ember-trail", slow);
    auto run = std::async(std::launch::async, [&] { return call(core(), "game_install", slug_arg("ember-trail")); });
    ASSERT_TRUE(eventually([&] { return downloading("ember-trail"); }));
    ASSERT_TRUE(fs::exists(partial("ember-trail") / "build.zip"));

    // Only the flag, not game_cancel: the pipeline must clear up by itself.
    auto job = find_job(core().library, "ember-trail");
    ASSERT_NE(job, nullptr);
    job->cancelled = true;
    job->notifier.notify();
    EXPECT_EQ(error_of(run.get()), "cancelled: Download cancelled.");
    EXPECT_FALSE(fs::exists(partial("ember-trail")));
    EXPECT_FALSE(fs::exists(install("ember-trail")));
    EXPECT_EQ(find_job(core().library, "ember-trail"), nullptr);
    EXPECT_FALSE(read_registry(core().config).count("ember-trail"));
}

// Passes every event on and lets a test act at one of them, on the job's own
// thread, before the job goes on: a gate at that step of the job.
struct ActAt : platform::EventSink {
    std::shared_ptr<testing::RecordingEvents> record;
    std::function<void(const Json&)> act;
    void emit(std::string_view name, const Json& payload) override {
        record->emit(name, payload);
        if (name == "game-progress") act(payload);
    }
};

// game_cancel at each step of an install or update: before the point of no
// return (the game has closed and nothing is replaced yet) the installed build
// stays exactly as it was and the answer is "cancelled"; after it, the job
// finishes and says so. Never a registered game with missing files.
TEST_F(InstallTest, ACancelEndsTheJobOnlyBeforeThePointOfNoReturn) {
    enum class Step { game_closes, replace };
    struct Case {
        const char* name;
        bool installed_first;
        bool whole_archive;
        Step step;
        std::string expected;
    };
    const Case cases[] = {
        {"whole-archive update, cancelled as the game closes", true, true, Step::game_closes,
         "cancelled: Download cancelled."},
        {"file-by-file update, cancelled as the game closes", true, false, Step::game_closes,
         "cancelled: Download cancelled."},
        {"whole-archive update, cancelled as the folder is replaced", true, true, Step::replace, "ok"},
        {"file-by-file update, cancelled as the files are moved in", true, false, Step::replace, "ok"},
        {"first install, cancelled as the folder is put in place", false, true, Step::replace, "ok"},
    };
    const std::string slug = "ember-trail";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(games_dir());
        fs::remove_all(t->data_dir() / "installed.json");
        fs::remove_all(t->data_dir() / "manifests");
        games().clear_faults();
        games().offer("1.0", slug);
        refresh();
        if (c.installed_first) {
            ASSERT_EQ(error_of(call(core(), "game_install", slug_arg(slug))), "ok");
        }
        const std::string target = c.installed_first ? "1.1" : "1.0";
        games().offer(target, slug);
        refresh();
        if (c.whole_archive && c.installed_first) {
            ArchiveFault f;
            f.ignore_range = true;  // no ranges: the update falls back to the whole archive
            games().set_fault(slug, f);
        }
        auto cancel = [&] { ASSERT_EQ(error_of(call(core(), "game_cancel", slug_arg(slug))), "ok"); };

        // The game runs from its folder until the job waits for it; then the
        // player closes it and presses Cancel.
        if (c.installed_first) t->processes->set({install(slug) / "bin/ember-trail"});
        JobTiming timing;
        timing.wait = [&](Notifier&, std::uint64_t, std::chrono::milliseconds) {
            t->processes->set({});
            if (c.step == Step::game_closes) cancel();
        };
        // The replace step: in a whole-archive install the "installing" that
        // shows the whole archive unpacked (those before it show the unpack
        // going on), in a file-by-file update its one "installing" (moving in).
        auto sink = std::make_shared<ActAt>();
        sink->record = t->events;
        int replace_events = 0;
        sink->act = [&](const Json& p) {
            if (p["phase"] != "installing" || c.step != Step::replace) return;
            if (c.whole_archive && p.value("unpacked", std::uint64_t{0}) != p["downloaded"]) return;
            ++replace_events;
            cancel();
        };
        core().platform.events = sink;
        const std::string got = outcome_of([&] { install_game(core(), slug, timing); });
        core().platform.events = t->events;
        t->processes->set({});

        EXPECT_EQ(replace_events, c.step == Step::replace ? 1 : 0) << "cancelled as the folder is replaced";
        EXPECT_EQ(got, c.expected);
        const bool registered = read_registry(core().config).count(slug) > 0;
        EXPECT_EQ(registered, got == "ok" || c.installed_first);
        if (registered) {
            if (!fs::exists(install(slug))) {
                ADD_FAILURE() << "a registered game without its folder";
                continue;
            }
            expect_installed(slug, got == "ok" ? target : "1.0", "Ember Trail/");
        }
        EXPECT_FALSE(fs::exists(partial(slug)));
        EXPECT_FALSE(fs::exists(staging(slug)));
    }
}

// What a kill in the middle of replacing the game folder leaves: the old build
// moved aside, with or without the new one in place. The next install starts
// from one complete build and ends with the new one, nothing left aside.
TEST_F(InstallTest, AReplacementCutShortIsMendedByTheNextInstall) {
    const std::string slug = "ember-trail";
    const fs::path aside = games_dir() / ("." + slug + ".old");
    for (const bool new_in_place : {false, true}) {
        SCOPED_TRACE(new_in_place ? "killed after the new build was moved in" : "killed with the old build aside");
        fs::remove_all(games_dir());
        fs::remove_all(t->data_dir() / "installed.json");
        fs::remove_all(t->data_dir() / "manifests");
        games().offer("1.0", slug);
        refresh();
        ASSERT_EQ(error_of(call(core(), "game_install", slug_arg(slug))), "ok");
        fs::rename(install(slug), aside);
        if (new_in_place) fs::copy(aside, install(slug), fs::copy_options::recursive);
        games().offer("1.1", slug);
        refresh();
        ASSERT_EQ(error_of(call(core(), "game_install", slug_arg(slug))), "ok");
        expect_installed(slug, "1.1", "Ember Trail/");
        EXPECT_FALSE(fs::exists(aside));
    }
}

// Verify mends the same leftover first: the old build goes back in place and
// is checked, not fetched again as if its folder were gone.
TEST_F(InstallTest, AReplacementCutShortIsMendedByVerify) {
    const std::string slug = "ember-trail";
    const fs::path aside = games_dir() / ("." + slug + ".old");
    ASSERT_EQ(error_of(call(core(), "game_install", slug_arg(slug))), "ok");
    fs::rename(install(slug), aside);
    games().clear_downloads();
    const Outcome o = call(core(), "game_verify", slug_arg(slug));
    ASSERT_EQ(error_of(o), "ok");
    EXPECT_EQ(o.value["repaired"], 0) << o.value.dump();
    expect_installed(slug, "1.0", "Ember Trail/");
    EXPECT_FALSE(fs::exists(aside));
}

// A build zipped with backslashes, as some Windows tools write it: a root
// folder, folder entries and the program named with '\'. It installs, updates
// file by file (not by the whole archive) and verifies like any other, and the
// folder entries stay folders with their files.
TEST_F(InstallTest, BackslashNamesInstallUpdateAndVerifyLikeSlashes) {
    const std::string slug = "backslash";
    auto offer = [&](const std::string& version, const std::string& notes) {
        const fs::path file = t->temp.path() / (slug + "-" + version + ".zip");
        devservice::write_zip(file, {{"Game\\", ""},
                                     {"Game\\data\\", ""},
                                     {"Game\\data\\world.dat", std::string(300'000, 'w'), true},
                                     {"Game\\bin\\game", "#!/bin/sh\n", false, 0100755},
                                     {"Game\\notes.txt", notes}});
        games().add_archive(slug, version, file, "bin\\game");
        refresh();
    };
    const std::map<std::string, std::string> v1 = {
        {"data/world.dat", std::string(300'000, 'w')}, {"bin/game", "#!/bin/sh\n"}, {"notes.txt", "first"}};
    offer("1.0", "first");
    ASSERT_EQ(error_of(call(core(), "game_install", slug_arg(slug))), "ok");
    EXPECT_TRUE(files_in_folder(install(slug)) == v1);
    EXPECT_TRUE(is_executable(install(slug) / "bin/game"));

    offer("1.1", "second");
    games().clear_downloads();
    ASSERT_EQ(error_of(call(core(), "game_install", slug_arg(slug))), "ok");
    auto v2 = v1;
    v2["notes.txt"] = "second";
    EXPECT_TRUE(files_in_folder(install(slug)) == v2);
    EXPECT_TRUE(fs::is_directory(install(slug) / "data"));
    for (const auto& d : games().downloads()) EXPECT_EQ(d.status, 206) << "the update fetched the whole archive";

    Outcome verify = call(core(), "game_verify", slug_arg(slug));
    ASSERT_EQ(error_of(verify), "ok");
    EXPECT_EQ(verify.value["checked"], 3);
    EXPECT_EQ(verify.value["repaired"], 0);
}

// Every kind of change between two builds lands by the file-by-file update:
// a file that becomes a folder and a folder that becomes a file, a dropped
// folder, a file that only gains its execute bit (mended in place, not
// fetched), and builds made on Windows, which store no modes at all but
// whose program must still start. Verify then finds nothing to repair.
TEST_F(InstallTest, AnUpdateLandsEveryKindOfChangeBetweenBuilds) {
    struct Case {
        const char* name;
        std::vector<ZipEntry> a, b;
        std::map<std::string, std::string> want;  // B's files
        std::set<std::string> runnable;           // exactly these files can be run
        std::vector<std::string> gone;            // folders B no longer has
        std::string unchanged;                    // a file that must not be replaced
    };
    const std::string sh = "#!/bin/sh\n";
    const Case cases[] = {
        {"types, dropped folders and modes",
         {{"game", sh, false, 0100755},
          {"data", "was a file"},
          {"dir/x.txt", "x"},
          {"dir/y.txt", "y"},
          {"gone/deep/only.txt", "bye"},
          {"tool", "same", false, 0100644},
          {"keep.txt", "k"}},
         {{"game", sh, false, 0100755},
          {"data/inner.bin", "now a folder"},
          {"dir", "now a file"},
          {"tool", "same", false, 0100755},
          {"keep.txt", "k"}},
         {{"game", sh}, {"data/inner.bin", "now a folder"}, {"dir", "now a file"}, {"tool", "same"}, {"keep.txt", "k"}},
         {"game", "tool"},
         {"gone"},
         "tool"},
        {"made on Windows",
         {{"game", sh, false, 0}, {"readme.txt", "one", false, 0}},
         {{"game", sh + "# 1.1\n", false, 0}, {"readme.txt", "one", false, 0}, {"lib/more.txt", "two", false, 0}},
         {{"game", sh + "# 1.1\n"}, {"readme.txt", "one"}, {"lib/more.txt", "two"}},
         {"game"},
         {},
         "readme.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string slug = c.a.front().mode == 0 ? "windows-made" : "changes";
        auto offer = [&](const std::string& version, const std::vector<ZipEntry>& entries) {
            const fs::path file = t->temp.path() / (slug + "-" + version + ".zip");
            devservice::write_zip(file, entries);
            games().add_archive(slug, version, file, "game");
            refresh();
        };
        offer("1.0", c.a);
        ASSERT_EQ(error_of(call(core(), "game_install", slug_arg(slug))), "ok");
        EXPECT_TRUE(is_executable(install(slug) / "game")) << "the first install's program cannot start";
        const ino_t before = inode(install(slug) / c.unchanged);

        offer("1.1", c.b);
        games().clear_downloads();
        ASSERT_EQ(error_of(call(core(), "game_install", slug_arg(slug))), "ok");
        for (const auto& d : games().downloads()) EXPECT_EQ(d.status, 206) << "the whole archive was fetched";
        EXPECT_TRUE(files_in_folder(install(slug)) == c.want);
        for (const auto& [path, data] : c.want)
            EXPECT_EQ(is_executable(install(slug) / path), c.runnable.count(path) == 1) << path;
        for (const auto& folder : c.gone) EXPECT_FALSE(fs::exists(install(slug) / folder)) << folder;
        EXPECT_EQ(inode(install(slug) / c.unchanged), before) << c.unchanged << " was replaced";

        Outcome verify = call(core(), "game_verify", slug_arg(slug));
        ASSERT_EQ(error_of(verify), "ok");
        EXPECT_EQ(verify.value["repaired"], 0);

        // A program that lost its execute bit is mended in place by verify.
        const ino_t program = inode(install(slug) / "game");
        fs::permissions(install(slug) / "game", fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                        fs::perm_options::remove);
        verify = call(core(), "game_verify", slug_arg(slug));
        ASSERT_EQ(error_of(verify), "ok");
        EXPECT_EQ(verify.value["repaired"], 1);
        EXPECT_TRUE(is_executable(install(slug) / "game"));
        EXPECT_EQ(inode(install(slug) / "game"), program) << "fetched again instead of mended";
    }
}

TEST_F(InstallTest, ASecondInstallOfTheSameGameIsBusyAndLeavesTheFirstAlone) {
    ArchiveFault slow;
    slow.rate = 64 * 1024;
    slow.times = 1;  // only the first download; the resumed one goes at full speed
    slow.downloads_only = true;
    games().set_fault("ember-trail", slow);
    auto first = std::async(std::launch::async, [&] { return call(core(), "game_install", slug_arg("ember-trail")); });
    ASSERT_TRUE(eventually([&] { return downloading("ember-trail"); }));
    ASSERT_EQ(error_of(call(core(), "game_pause", slug_arg("ember-trail"))), "ok");
    ASSERT_TRUE(eventually([&] { return saw_phase("ember-trail", "paused"); }));

    EXPECT_EQ(error_of(call(core(), "game_install", slug_arg("ember-trail"))),
              "busy: This game is already being installed.");
    EXPECT_TRUE(fs::exists(partial("ember-trail") / "build.zip")) << "the refused call touched the first's download";

    ASSERT_EQ(error_of(call(core(), "game_resume", slug_arg("ember-trail"))), "ok");
    EXPECT_EQ(error_of(first.get()), "ok");
    expect_installed("ember-trail", "1.0", "Ember Trail/");
}

TEST_F(InstallTest, RefusalsBeforeAnyWork) {
    // quiet-harbor is listed without a build; a damaged registry is reported
    // and must not leave the job behind.
    EXPECT_EQ(error_of(call(core(), "game_install", slug_arg("quiet-harbor"))),
              "not_available: This game isn't available for your computer yet.");
    EXPECT_EQ(error_of(call(core(), "game_install", slug_arg("no-such-game"))),
              "not_available: This game isn't available for your computer yet.");

    write_file(t->data_dir() / "installed.json", "{\"tiny-orbit\": ");
    Outcome o = call(core(), "game_install", slug_arg("tiny-orbit"));
    EXPECT_EQ(o.value.value("code", ""), "io");
    EXPECT_TRUE(o.value.value("message", "").starts_with("A local data file is damaged: ")) << o.value.dump();
    EXPECT_EQ(find_job(core().library, "tiny-orbit"), nullptr);
    EXPECT_TRUE(games().downloads().empty());

    fs::remove(t->data_dir() / "installed.json");
    EXPECT_EQ(error_of(call(core(), "game_install", slug_arg("tiny-orbit"))), "ok");
}

TEST_F(InstallTest, BadArchivesAndTheFoldersTheyLeave) {
    const std::string program = "#!/bin/sh\n";
    {
        SCOPED_TRACE("not a ZIP file, yet the size and hash match: removed, so the next run starts anew");
        const fs::path file = t->temp.path() / "junk.zip";
        write_file(file, std::string(5000, 'x'));
        games().add_archive("junk", "1.0", file, "game");
        refresh();
        EXPECT_EQ(error_of(call(core(), "game_install", slug_arg("junk"))),
                  "corrupted: The download is not a valid game archive: Not a zip archive");
        EXPECT_FALSE(fs::exists(partial("junk")));
        EXPECT_FALSE(fs::exists(install("junk")));
    }
    {
        SCOPED_TRACE("the program is missing: the intact archive stays and is reused without a request");
        serve("hollow", {{"readme.txt", "hello"}, {"bin/", "", false, 040755}}, "bin/game");
        const std::string incomplete = "bad_build: The game files are incomplete. Please contact Orvane support.";
        EXPECT_EQ(error_of(call(core(), "game_install", slug_arg("hollow"))), incomplete);
        EXPECT_TRUE(fs::exists(partial("hollow") / "build.zip"));
        games().clear_downloads();
        EXPECT_EQ(error_of(call(core(), "game_install", slug_arg("hollow"))), incomplete);
        EXPECT_TRUE(games().downloads().empty());
        EXPECT_FALSE(fs::exists(install("hollow")));
    }
    {
        SCOPED_TRACE("an entry that fails its checksum, yet the size and hash match: a build problem, removed");
        const fs::path file = t->temp.path() / "cracked.zip";
        devservice::write_zip(file, {{"game", program, false, 0100755}, {"data.bin", std::string(4096, 'd')}});
        std::string bytes = read_file(file);
        bytes[bytes.find(std::string(64, 'd')) + 100] = 'X';  // inside the stored data
        write_file(file, bytes);
        games().add_archive("cracked", "1.0", file, "game");
        refresh();
        EXPECT_EQ(error_of(call(core(), "game_install", slug_arg("cracked"))), damaged("CRC error"));
        EXPECT_FALSE(fs::exists(partial("cracked"))) << "kept, it would be retried without a request for ever";
        EXPECT_FALSE(call(core(), "downloads_pending").value.contains("cracked"));
        EXPECT_FALSE(fs::exists(install("cracked")));
    }
    {
        SCOPED_TRACE("an executable that climbs out of the folder");
        serve("climber", {{"game", program, false, 0100755}}, "../game");
        EXPECT_EQ(error_of(call(core(), "game_install", slug_arg("climber"))),
                  "bad_build: This build is misconfigured on Orvane.");
    }
}

TEST_F(InstallTest, AGameRunningFromItsFolderIsWaitedFor) {
    // A folder left without a registry entry gets the full install, and its
    // program is running: nothing is replaced until it has gone.
    games_test::put_file(install("tiny-orbit") / "leftover.txt", "old");
    t->processes->set({install("tiny-orbit") / "tiny-orbit"});
    int waits = 0;
    JobTiming timing;
    timing.wait = [&](Notifier&, std::uint64_t, std::chrono::milliseconds) {
        ++waits;
        EXPECT_TRUE(fs::exists(install("tiny-orbit") / "leftover.txt")) << "touched while the game ran";
        t->processes->set({});
    };
    const InstalledGame game = install_game(core(), "tiny-orbit", timing);
    EXPECT_EQ(game.version, "1.0");
    EXPECT_EQ(waits, 1);
    EXPECT_TRUE(saw_phase("tiny-orbit", "waiting_for_game"));
    EXPECT_EQ(progress("tiny-orbit").back()["phase"], "installing");
    expect_installed("tiny-orbit", "1.0", "");
}

TEST_F(InstallTest, HostileNamesWriteNothingOutsideTheUnpackFolder) {
    // An absolute name aimed at a place this test can look at.
    const fs::path target = t->temp.path() / "abs-escape.txt";
    serve("hostile",
          {{"game", "#!/bin/sh\n", false, 0100755},
           {"../escape-1.txt", "x"},
           {"../../escape-2.txt", "x"},
           {"deep/../../escape-3.txt", "x"},
           {"deep\\..\\..\\escape-4.txt", "x"},
           {target.string(), "x"},
           {"C:\\escape-5.txt", "x"},
           {"C:escape-6.txt", "x"},
           {"\\\\server\\share\\escape-7.txt", "x"},
           {"\\\\.\\escape-8.txt", "x"},
           {"\\\\?\\C:\\escape-9.txt", "x"},
           {"a/./b/../kept.txt", "kept"}},
          "game");
    ASSERT_EQ(error_of(call(core(), "game_install", slug_arg("hostile"))), "ok");
    EXPECT_FALSE(fs::exists(target));
    for (const auto& e : fs::recursive_directory_iterator(t->temp.path()))
        EXPECT_EQ(e.path().filename().string().find("escape"), std::string::npos) << e.path();
    const std::map<std::string, std::string> expected{{"game", "#!/bin/sh\n"}, {"a/kept.txt", "kept"}};
    EXPECT_TRUE(files_in_folder(install("hostile")) == expected);
}

// A name the path rule takes in the archive but not without the build's root
// folder ("C:x" names a drive): the plan leaves it out, and so does every
// unpack, so that the folder holds exactly what the manifest lists.
TEST_F(InstallTest, AnEntryThePlanLeavesOutIsNotUnpackedEither) {
    serve("rooted", {{"G/game", "#!/bin/sh\n", false, 0100755}, {"G/ok.txt", "ok"}, {"G/C:x", "drive"}}, "game");
    ASSERT_EQ(error_of(call(core(), "game_install", slug_arg("rooted"))), "ok");
    const std::map<std::string, std::string> expected{{"game", "#!/bin/sh\n"}, {"ok.txt", "ok"}};
    EXPECT_TRUE(files_in_folder(install("rooted")) == expected);
    const auto manifest = load_manifest(core().config, "rooted");
    ASSERT_TRUE(manifest);
    std::set<std::string> listed;
    for (const auto& [path, sum] : manifest->files) listed.insert(path);
    EXPECT_EQ(listed, (std::set<std::string>{"game", "ok.txt"}));
}

// ---- unpacking while the archive arrives ----

// Files of `count` entries of `size` bytes each, half of them deflated.
std::vector<ZipEntry> many_entries(int count, std::size_t size) {
    std::vector<ZipEntry> out{{"game", "#!/bin/sh\n", false, 0100755}};
    std::mt19937 rng(7);
    for (int i = 0; i < count; ++i) {
        std::string data(size, '\0');
        for (auto& c : data) c = static_cast<char>('a' + rng() % 4);  // compresses, but not to nothing
        out.push_back({"data/" + std::to_string(100 + i) + ".bin", data, i % 2 == 1, 0100644});
    }
    return out;
}

TEST_F(InstallTest, EntriesUnpackedBeforeACutAreKeptByTheNextRun) {
    if (!core().config.unpack_while_downloading) GTEST_SKIP() << "this run unpacks after the download";
    const auto entries = many_entries(12, 96 * 1024);
    serve("streamed", entries, "game");
    const auto a = archive("streamed", "1.0");
    // The connection drops at two thirds of the archive, slow enough that
    // the first entries are unpacked long before.
    ArchiveFault cut;
    cut.rate = 512 * 1024;
    cut.cut_after = a.size * 2 / 3;
    cut.times = 1;
    cut.downloads_only = true;
    games().set_fault("streamed", cut);
    EXPECT_NE(error_of(call(core(), "game_install", slug_arg("streamed"))), "ok");
    EXPECT_FALSE(fs::exists(install("streamed"))) << "installed before the archive was verified";
    EXPECT_FALSE(read_registry(core().config).count("streamed"));

    const fs::path first = partial("streamed") / "files" / "data" / "100.bin";
    ASSERT_TRUE(fs::exists(first)) << "nothing was unpacked while the archive arrived";
    EXPECT_EQ(read_file(first), entries[1].data);
    const std::string count = read_file(partial("streamed") / "unpacked.count");
    EXPECT_GT(std::stoul(count), 1u);
    EXPECT_LT(std::stoul(count), entries.size()) << "entries past the cut cannot be done";
    const ino_t kept = inode(first);

    // The one progress bar shows the unpacking inside the download: the
    // archive bytes already unpacked, never past what has arrived.
    std::uint64_t most_unpacked = 0;
    for (const Json& e : progress("streamed")) {
        if (!e.contains("unpacked")) continue;
        EXPECT_EQ(e["phase"], "downloading") << e.dump();
        EXPECT_LE(e["unpacked"].get<std::uint64_t>(), e["downloaded"].get<std::uint64_t>()) << e.dump();
        most_unpacked = std::max(most_unpacked, e["unpacked"].get<std::uint64_t>());
    }
    EXPECT_GT(most_unpacked, 0u) << "no progress event showed the unpacking";

    games().clear_downloads();
    ASSERT_EQ(error_of(call(core(), "game_install", slug_arg("streamed"))), "ok");
    expect_installed("streamed", "1.0", "");
    EXPECT_EQ(inode(install("streamed") / "data" / "100.bin"), kept) << "a finished entry was unpacked again";
    EXPECT_FALSE(games().downloads().back().range.empty()) << "the download did not resume";
}

// One bar for the whole install, as its events draw it on either path: the
// download fills it, and from the first entry unpacked on every event says how
// far the unpack has gone through the archive, never less than before and
// never past what has arrived, on through the rest of the unpack after the
// download, to the whole archive in the last "installing" as the folder goes
// in place. Every event is sent (no pacing), so the unpack after the download
// shows entry by entry, and while the archive arrives the unpack moves inside
// an entry of 2 MiB too, not only from one entry's end to the next.
TEST_F(InstallTest, OneBarShowsTheDownloadWithTheUnpackInside) {
    auto entries = many_entries(12, 96 * 1024);
    std::mt19937 rng(11);
    std::string big(2 << 20, '\0');
    for (auto& c : big) c = static_cast<char>(rng());
    entries.push_back({"data/big.bin", big, false, 0100644});
    serve("barred", entries, "game");
    const auto a = archive("barred", "1.0");
    std::set<std::uint64_t> entry_ends;  // where the figure lands when an entry is done
    {
        const std::string bytes = read_file(a.file);
        for (const ArchiveEntry& e : read_archive_directory([&](const transfer::Range& r) {
                 const std::uint64_t first = r.kind == transfer::Range::Kind::suffix ? bytes.size() - r.count : r.first;
                 const std::uint64_t end = r.kind == transfer::Range::Kind::span ? r.last + 1 : bytes.size();
                 return RangeBody{bytes.substr(first, end - first), bytes.size()};
             }))
            entry_ends.insert(e.data_end);
    }
    const bool configured = core().config.unpack_while_downloading;
    for (const bool streaming : {true, false}) {
        SCOPED_TRACE(streaming ? "unpacking while it arrives" : "unpacking after the download");
        core().config.unpack_while_downloading = streaming;
        ArchiveFault slow;  // slow enough that entries are unpacked long before the archive is whole
        slow.rate = 2 << 20;
        slow.downloads_only = true;
        if (streaming) games().set_fault("barred", slow);
        else games().clear_faults();
        const std::size_t from = progress("barred").size();
        JobTiming timing;
        timing.progress_every = std::chrono::milliseconds(0);
        install_game(core(), "barred", timing);
        expect_installed("barred", "1.0", "");
        ASSERT_EQ(error_of(call(core(), "game_uninstall", slug_arg("barred"))), "ok");

        const std::vector<Json> all = progress("barred");
        const std::vector<Json> events(all.begin() + static_cast<std::ptrdiff_t>(from), all.end());
        ASSERT_FALSE(events.empty());
        std::optional<std::uint64_t> inner;  // the last unpack figure shown
        bool downloaded_all = false;
        int inner_while_downloading = 0, inside_an_entry = 0, inner_after = 0, whole = 0;
        for (const Json& e : events) {
            SCOPED_TRACE(e.dump());
            const std::string phase = e["phase"];
            const auto downloaded = e["downloaded"].get<std::uint64_t>();
            const bool after = phase == "verifying" || phase == "installing";
            if (after) {
                downloaded_all = true;
                EXPECT_EQ(downloaded, a.size);
                EXPECT_EQ(e["total"], a.size);
            } else {
                EXPECT_FALSE(downloaded_all) << "the bar went back to the download";
            }
            if (!e.contains("unpacked")) {
                EXPECT_FALSE(inner) << "the unpack left the bar";
                EXPECT_FALSE(after) << "the bar shows no unpack after the download";
                continue;
            }
            const auto u = e["unpacked"].get<std::uint64_t>();
            EXPECT_LE(u, downloaded);
            if (inner) {
                EXPECT_GE(u, *inner) << "the unpack went back";
            }
            inner = u;
            if (phase == "downloading" && u > 0) ++inner_while_downloading;
            if (phase == "downloading" && u > 0 && !entry_ends.count(u)) ++inside_an_entry;
            if (phase == "installing" && u > 0 && u < a.size) ++inner_after;
            if (u == a.size) ++whole;
        }
        EXPECT_EQ(events.back()["phase"], "installing");
        EXPECT_EQ(events.back().value("unpacked", std::uint64_t{0}), a.size);
        EXPECT_EQ(whole, 1) << "only the last event shows the whole archive unpacked";
        EXPECT_GT(inner_after, 0) << "the rest of the unpack did not show after the download";
        if (streaming) {
            EXPECT_GT(inner_while_downloading, 0) << "nothing showed unpacked while the archive arrived";
            EXPECT_GT(inside_an_entry, 0) << "the unpack stood still inside the large entry";
        } else {
            EXPECT_EQ(inner_while_downloading, 0);
            EXPECT_GT(inner_after, 1) << "the unpack after the download showed no steps";
        }
    }
    core().config.unpack_while_downloading = configured;
}

// The directory was read before the download: an entry whose local header
// says otherwise makes a damaged build, found while it arrives.
TEST_F(InstallTest, ALocalHeaderThatDisagreesWithTheDirectoryIsADamagedBuild) {
    if (!core().config.unpack_while_downloading) GTEST_SKIP() << "this run unpacks after the download";
    const fs::path file = t->temp.path() / "disagrees.zip";
    devservice::write_zip(file, {{"data.bin", std::string(5000, 'd')}, {"game", "#!/bin/sh\n", false, 0100755}});
    std::string bytes = read_file(file);
    ASSERT_EQ(bytes.substr(0, 4), std::string("PK\x03\x04", 4));
    bytes[22] = static_cast<char>(bytes[22] + 1);  // the first entry's uncompressed size, in its local header only
    write_file(file, bytes);
    games().add_archive("disagrees", "1.0", file, "game");
    refresh();
    EXPECT_EQ(error_of(call(core(), "game_install", slug_arg("disagrees"))), damaged("Zip archive inconsistent"));
    EXPECT_FALSE(fs::exists(install("disagrees")));
    EXPECT_FALSE(fs::exists(partial("disagrees"))) << "a damaged build is downloaded afresh next time";
}

// ---- the unpacking stage on local archives ----

// Patches a one-entry archive's bytes: the compression method, checksum or
// sizes of its entry in both headers, or bytes of its data.
struct OneEntryZip {
    std::string bytes;
    std::size_t local = 0, central = 0, data = 0;

    explicit OneEntryZip(const fs::path& file) : bytes(read_file(file)) {
        central = bytes.find(std::string("PK\1\2", 4));
        const auto u16 = [&](std::size_t at) {
            return static_cast<std::size_t>(static_cast<unsigned char>(bytes[at]) |
                                            (static_cast<unsigned char>(bytes[at + 1]) << 8));
        };
        data = local + 30 + u16(local + 26) + u16(local + 28);
    }
    void set_method(std::uint16_t m) {
        for (std::size_t at : {local + 8, central + 10}) {
            bytes[at] = static_cast<char>(m & 0xFF);
            bytes[at + 1] = static_cast<char>(m >> 8);
        }
    }
    // The 32-bit fields at the same place in both headers: the CRC-32 at 14
    // of the local header (16 of the central one), the compressed size at 18,
    // the uncompressed size at 22.
    std::uint32_t field(std::size_t at) const {
        std::uint32_t v = 0;
        for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(bytes[local + at + i]);
        return v;
    }
    void set_field(std::size_t at, std::uint32_t v) {
        for (std::size_t base : {local + at, central + at + 2})
            for (int i = 0; i < 4; ++i) bytes[base + i] = static_cast<char>(v >> (8 * i));
    }
};

TEST(Unpack, DamagedEntriesAndArchives) {
    testing::TempDir dir;
    const fs::path zip = dir.path() / "a.zip";
    const fs::path out = dir.path() / "out";
    const std::string data(4000, 'd');

    struct Case {
        const char* name;
        std::function<void()> make;
        std::string want;
    };
    auto stored = [&] { devservice::write_zip(zip, {{"f.txt", data}}); };
    auto patch_deflated = [&](const std::function<void(OneEntryZip&)>& patch) {
        devservice::write_zip(zip, {{"f.txt", data, true}});
        OneEntryZip z(zip);
        patch(z);
        write_file(zip, z.bytes);
    };
    const Case cases[] = {
        {"an unknown compression method",
         [&] {
             stored();
             OneEntryZip z(zip);
             z.set_method(97);
             write_file(zip, z.bytes);
         },
         "corrupted: The download is not a valid game archive: Compression method not supported"},
        {"a bad checksum, found on the last read",
         [&] {
             stored();
             OneEntryZip z(zip);
             z.bytes[z.data + 100] ^= 1;
             write_file(zip, z.bytes);
         },
         damaged("CRC error")},
        {"an encrypted entry",
         [&] {
             int err = 0;
             zip_t* za = zip_open(zip.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
             zip_source_t* src = zip_source_buffer(za, data.data(), data.size(), 0);
             const auto i = zip_file_add(za, "f.txt", src, 0);
             zip_file_set_encryption(za, i, ZIP_EM_TRAD_PKWARE, "secret");
             ASSERT_EQ(zip_close(za), 0);
         },
         "corrupted: The download is not a valid game archive: No password provided"},
        // Deflated entries are inflated outside libzip: the same checks, the same errors.
        {"a deflated entry whose checksum does not match",
         [&] { patch_deflated([](OneEntryZip& z) { z.set_field(14, z.field(14) ^ 1); }); },
         damaged("CRC error")},
        {"a deflated entry longer than its directory says",
         [&] { patch_deflated([](OneEntryZip& z) { z.set_field(22, z.field(22) - 1); }); },
         damaged("Zip archive inconsistent")},
        {"a deflated entry shorter than its directory says",
         [&] { patch_deflated([](OneEntryZip& z) { z.set_field(22, z.field(22) + 1); }); },
         damaged("Zip archive inconsistent")},
        {"a deflate stream cut short",
         [&] { patch_deflated([](OneEntryZip& z) { z.set_field(18, z.field(18) / 2); }); },
         damaged("Compressed data invalid")},
        {"a deflate block of the reserved type",
         [&] { patch_deflated([](OneEntryZip& z) { z.bytes[z.data] = 0x07; }); },
         damaged("Compressed data invalid")},
        {"no archive at all", [&] { fs::remove(zip); }, "io: A file operation failed: "},
        {"bytes that are no ZIP file", [&] { write_file(zip, "PK but not really"); },
         "corrupted: The download is not a valid game archive: Not a zip archive"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.make();
        fs::remove_all(out);
        const std::string got = outcome_of([&] { unpack_archive(zip, out); });
        EXPECT_TRUE(got.starts_with(c.want)) << got;
    }
}

TEST(Unpack, KeepsPermissionBitsAndCountsBytes) {
    testing::TempDir dir;
    const fs::path zip = dir.path() / "a.zip";
    devservice::write_zip(zip, {{"run", "#!/bin/sh\n", true, 0100755},
                                {"data/", "", false, 040755},
                                {"data/plain", std::string(3000, 'p'), true, 0100600},
                                {"link", "run", false, 0120777}});
    EXPECT_EQ(unpack_archive(zip, dir.path() / "out"), 10u + 3000u + 3u);
    const auto mode = [&](const char* p) {
        struct stat st{};
        EXPECT_EQ(lstat((dir.path() / "out" / p).c_str(), &st), 0) << p;
        return st.st_mode;
    };
    EXPECT_EQ(mode("run") & 0777, 0755u);
    EXPECT_EQ(mode("data/plain") & 0777, 0600u);
    EXPECT_TRUE(S_ISREG(mode("link"))) << "a link entry becomes a plain file, never a link";
    EXPECT_EQ(read_file(dir.path() / "out/link"), "run");
}

TEST(Unpack, DeflatedEntriesComeOutExactWhateverTheirSize) {
    // The inflater reads 256 KiB of compressed bytes and writes 768 KiB of
    // output at a time: sizes around and far beyond those, text whose matches
    // reach back across output refills, and random bytes whose deflate stream
    // outgrows the input side.
    std::mt19937 random(7);
    const auto text = [&](std::size_t size) {
        static const char* words[] = {"ember ", "trail ", "valley ", "spark ", "ash ", "home\n", "42 ", "walk "};
        std::string s;
        while (s.size() < size) s += words[random() % 8];
        s.resize(size);
        return s;
    };
    const auto noise = [&](std::size_t size) {
        std::string s(size, '\0');
        for (auto& c : s) c = static_cast<char>(random());
        return s;
    };
    const std::vector<ZipEntry> entries = {
        {"empty", "", true},
        {"one", "x", true},
        {"exact-output", text(768 * 1024), true},
        {"output-plus-one", text(768 * 1024 + 1), true},
        {"long-text", text(2 * 1024 * 1024 + 17), true},
        {"noise", noise(1536 * 1024), true},
    };
    testing::TempDir dir;
    const fs::path zip = dir.path() / "a.zip";
    devservice::write_zip(zip, entries);
    std::uint64_t total = 0;
    for (const auto& e : entries) total += e.data.size();
    EXPECT_EQ(unpack_archive(zip, dir.path() / "out"), total);
    for (const auto& e : entries) EXPECT_TRUE(read_file(dir.path() / "out" / e.name) == e.data) << e.name;
}

TEST(Manifest, BuiltByTheUpdatePlanningRules) {
    testing::TempDir dir;
    const fs::path zip = dir.path() / "a.zip";
    devservice::write_zip(zip, {{"Top/", "", false, 040755},
                                {"Top/bin/game", "prog", true, 0100755},
                                {"Top/data/x", "xx"},
                                {"__MACOSX/Top/._x", "meta"},
                                {"Top\\data\\..\\notes.txt", "e"},
                                {"Top/../../evil", "e"}});
    const Manifest m = build_manifest(zip, Build{"2.0", "/b.zip", std::nullopt, std::nullopt, "bin\\game"});
    // Named the way the unpacker writes them: backslashes and ".." resolved.
    EXPECT_EQ(m, (Manifest{"2.0",
                           {{"bin/game", FileSum{4, crc_of("prog")}},
                            {"data/x", FileSum{2, crc_of("xx")}},
                            {"notes.txt", FileSum{1, crc_of("e")}}}}));
    write_file(zip, "nope");
    EXPECT_EQ(outcome_of([&] { build_manifest(zip, Build{}); }),
              "corrupted: The game archive can't be read: Not a zip archive");
}

}  // namespace
}  // namespace orvane
