// The one path rule for archive entry names and a build's executable, read
// with Windows rules wherever the launcher runs; and the planner reading names
// through it, so that what is unpacked is what the manifest lists.
#include <gtest/gtest.h>

#include <filesystem>

#include "delta/plan.h"
#include "library/archive_path.h"

namespace orvane {
namespace {

constexpr bool kWindowsPaths = std::filesystem::path::preferred_separator == '\\';

struct Case {
    std::string name;
    std::optional<std::string> entry;  // the entry's path, none when refused
    bool folder = false;               // ... and it names a folder
    std::optional<std::string> executable;  // the name read as the executable
};

// Every name here gives the same answer on every platform.
const std::vector<Case>& cases() {
    static const std::vector<Case> table = {
        // Plain names and separators of either kind.
        {"Game.exe", "Game.exe", false, "Game.exe"},
        {"a/b.txt", "a/b.txt", false, "a/b.txt"},
        {"a\\b.txt", "a/b.txt", false, "a/b.txt"},
        {"bin\\game.exe", "bin/game.exe", false, "bin/game.exe"},
        {"a//b", "a/b", false, "a/b"},
        {"a/./b/.", "a/b", false, "a/b"},
        {"a\\.\\b", "a/b", false, "a/b"},
        {"bin/./x//Game", "bin/x/Game", false, "bin/x/Game"},
        {"1:x", "1:x", false, "1:x"},
        // A trailing separator of either kind makes a folder.
        {"dir/", "dir", true, "dir"},
        {"dir\\", "dir", true, "dir"},
        {"data\\maps\\", "data/maps", true, "data/maps"},
        // ".", ".." and a "." first are resolved in entries, refused in the executable.
        {"./a", "a", false, std::nullopt},
        {".\\a", "a", false, std::nullopt},
        {"./a//b/./c", "a/b/c", false, std::nullopt},
        {"a/../b", "b", false, std::nullopt},
        {"a\\..\\b.txt", "b.txt", false, std::nullopt},
        {"a/b/..", "a", false, std::nullopt},
        {"a/b/../../c/", "c", true, std::nullopt},
        // Nothing left, or a ".." that would climb out.
        {"", std::nullopt, false, std::nullopt},
        {".", std::nullopt, false, std::nullopt},
        {"./", std::nullopt, false, std::nullopt},
        {"//", std::nullopt, false, std::nullopt},
        {"..", std::nullopt, false, std::nullopt},
        {"a/..", std::nullopt, false, std::nullopt},
        {"bin/..", std::nullopt, false, std::nullopt},
        {"../evil", std::nullopt, false, std::nullopt},
        {"a/../../evil", std::nullopt, false, std::nullopt},
        {"bin\\..\\..\\Game", std::nullopt, false, std::nullopt},
        // Roots, drives, UNC and device prefixes, and a drive brought to the front.
        {"/etc/passwd", std::nullopt, false, std::nullopt},
        {"\\evil", std::nullopt, false, std::nullopt},
        {"C:evil", std::nullopt, false, std::nullopt},
        {"c:/Windows/evil", std::nullopt, false, std::nullopt},
        {"C:\\Games\\Game.exe", std::nullopt, false, std::nullopt},
        {"a:b/c", std::nullopt, false, std::nullopt},
        {"a/../C:x", std::nullopt, false, std::nullopt},
        {"\\\\server\\share\\evil", std::nullopt, false, std::nullopt},
        {"//server/share/evil", std::nullopt, false, std::nullopt},
        {"\\\\?\\C:\\evil", std::nullopt, false, std::nullopt},
        {"\\\\.\\PhysicalDrive0", std::nullopt, false, std::nullopt},
        {std::string("a\0/etc", 6), std::nullopt, false, std::nullopt},
    };
    return table;
}

TEST(ArchivePath, OneRuleForEntriesAndTheExecutable) {
    for (const auto& c : cases()) {
        SCOPED_TRACE("name \"" + c.name + "\"");
        const auto entry = entry_path(c.name);
        if (c.entry) {
            EXPECT_EQ(entry, (ArchivePath{*c.entry, c.folder}));
        } else {
            EXPECT_EQ(entry, std::nullopt) << entry->path;
        }
        EXPECT_EQ(executable_path(c.name), c.executable);
        // A path the rule gave is its own normal form.
        if (entry) {
            EXPECT_EQ(entry_path(entry->path), (ArchivePath{entry->path, false}));
        }
    }
}

TEST(ArchivePath, NamesWindowsReservesAreRefusedWhereItsPathsAreUsed) {
    for (const std::string name : {"CON", "data/nul.txt", "com1", "LPT9.log", "a/aux ", "b/ends."}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(entry_path(name).has_value(), !kWindowsPaths);
        EXPECT_EQ(executable_path(name).has_value(), !kWindowsPaths);
    }
    for (const std::string name : {"CONSOLE", "com10", "lpt0", "nullable.txt"}) EXPECT_TRUE(entry_path(name)) << name;
}

// Which link targets become real links: only those that cannot lead out of
// the game folder from where the link lies, even through other such links.
TEST(ArchivePath, ALinkIsRealOnlyWhenItsTargetStaysInside) {
    struct Case {
        const char* link;
        std::string target;
        bool inside;
    };
    const Case cases[] = {
        {"lib", "lib64", true},
        {"lib", "lib64/x86/libgame.so", true},
        {"bin/run", "../game", true},
        {"a/b/c", "../../top.txt", true},
        {"a/b/c", "../sibling/deeper", true},
        // One ".." more than the link has folders: out.
        {"run", "../game", false},
        {"a/b/c", "../../../outside", false},
        // Absolute, or anything but plain names after the climb.
        {"lib", "/usr/lib", false},
        {"lib", "x/../../etc", false},
        {"lib", "x/..", false},
        {"lib", "./lib64", false},
        {"lib", "lib64/", false},
        {"lib", "lib64//x", false},
        {"a/lib", "..", false},
        {"lib", "", false},
        {"lib", "lib\\64", false},
        {"lib", std::string("lib\0x", 5), false},
        {"lib", std::string(kMostLinkTarget, 'x'), true},
        {"lib", std::string(kMostLinkTarget + 1, 'x'), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.link) + " -> " + c.target.substr(0, 40));
        EXPECT_EQ(link_stays_inside(c.link, c.target), c.inside);
    }
}

std::vector<ArchiveEntry> entries_named(const std::vector<std::string>& names) {
    std::vector<ArchiveEntry> out;
    for (const auto& n : names) out.push_back(ArchiveEntry{.name = n});
    return out;
}

std::vector<std::string> paths_of(const std::vector<PlannedFile>& planned) {
    std::vector<std::string> out;
    for (const auto& f : planned) out.push_back(f.path);
    return out;
}

// The planner keeps exactly the files the rule gives, with or without a root
// folder, so the manifest lists what the unpacker writes.
TEST(ArchivePath, ThePlannerKeepsTheFilesTheRuleGives) {
    for (const auto& c : cases()) {
        SCOPED_TRACE("name \"" + c.name + "\"");
        auto top = plan_files(entries_named({c.name, "game.exe"}), "game.exe");
        auto inside = plan_files(entries_named({"G/" + c.name, "G/game.exe"}), "game.exe");
        std::vector<std::string> expected = {"game.exe"};
        if (c.entry && !c.folder && *c.entry != "game.exe") expected.insert(expected.begin(), *c.entry);
        EXPECT_EQ(paths_of(top), expected);
        // Inside the root folder a ".." may climb out of it: a second
        // top-level name, and then there is no root folder to strip.
        const auto in = entry_path("G/" + c.name);
        std::vector<std::string> want;
        if (in && !in->folder && in->path != "G" && !in->path.starts_with("G/")) {
            want = {in->path, "G/game.exe"};
        } else {
            // Without the root folder the name must still be one the rule
            // gives: "G/C:evil" would otherwise name a drive.
            if (in && !in->folder && in->path.starts_with("G/") && in->path != "G/game.exe") {
                const std::string inner = in->path.substr(2);
                const auto again = entry_path(inner);
                if (again && again->path == inner) want.push_back(inner);
            }
            want.push_back("game.exe");
        }
        EXPECT_EQ(paths_of(inside), want);
    }
}

// A program named with backslashes, in a build zipped with its root folder:
// found, and the planned paths are the installed layout.
TEST(ArchivePath, AnExecutableWithBackslashesIsFoundUnderTheRootFolder) {
    const auto planned = plan_files(entries_named({"Game\\", "Game\\bin\\", "Game\\bin\\game", "Game\\data\\a.pak",
                                                   "__MACOSX/Game/._game", ".DS_Store"}),
                                    "bin\\game");
    EXPECT_EQ(paths_of(planned), (std::vector<std::string>{"bin/game", "data/a.pak"}));
    EXPECT_NO_THROW(check_executable(planned, "bin\\game"));
    EXPECT_NO_THROW(check_executable(planned, "bin/game"));
    EXPECT_THROW(check_executable(planned, "bin/other"), UserError);
}

}  // namespace
}  // namespace orvane
