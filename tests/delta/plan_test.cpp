/*
 * Tests plan_files, which turns archive directory entries into planned files, and
 * check_executable, which confirms that the named program is among them. The cases cover when a
 * single top folder is stripped as a common prefix, which entries are dropped (folder entries,
 * __MACOSX metadata, names the path rule refuses), and how backslashes and trailing slashes are
 * read. Entries are built from names alone, and results are compared as paths and as outcome
 * strings.
 */
#include "delta/plan.h"

#include <gtest/gtest.h>

#include <functional>

#include "support/outcome.h"

namespace orvane {
namespace {

// Entries by name only; offsets rise in archive order like a real archive.
std::vector<ArchiveEntry> entries_named(const std::vector<std::string>& names) {
    // Offsets step by 100 from 0 and each entry ends where the next begins; the uncompressed size
    // is just the name's length. For example, "G/" starts at 0, ends at 100 and has size 2.
    std::vector<ArchiveEntry> out;
    std::uint64_t offset = 0;
    for (const auto& n : names) {
        ArchiveEntry e;
        e.name = n;
        e.local_header_offset = offset;
        e.uncompressed_size = n.size();
        offset += 100;
        e.data_end = offset;
        out.push_back(e);
    }
    return out;
}

std::vector<std::string> paths_of(const std::vector<PlannedFile>& planned) {
    std::vector<std::string> out;
    for (const auto& f : planned) out.push_back(f.path);
    return out;
}

std::string executable_outcome(const std::vector<PlannedFile>& planned, std::string_view exe) {
    return testing::outcome_of([&] { check_executable(planned, exe); });
}

// The outcome check_executable gives when the program is not among the planned paths.
const std::string kMissing = "delta_unsupported: The program isn't where the build says.";

TEST(PlanFiles, RootPrefixFilterAndExecutable) {
    const std::vector<std::string> zipped_folder = {
        "G/", "G/game.exe", "G/data/", "G/data/a.pak", "__MACOSX/", "__MACOSX/G/._game.exe", ".DS_Store",
    };
    struct Case {
        const char* name;
        std::vector<std::string> names;
        std::string executable;
        std::vector<std::string> planned;
        std::string check;
    };
    // The prefix is stripped only when the executable is found under the single top folder; with
    // missing.exe the G/ names stay whole. A top-level .DS_Store does not count against the single
    // folder, unlike readme below, and it is kept only when no prefix is stripped.
    const Case cases[] = {
        {"one folder G, the executable inside it", zipped_folder, "game.exe", {"game.exe", "data/a.pak"}, "ok"},
        {"the same archive, an executable it lacks", zipped_folder, "missing.exe",
         {"G/game.exe", "G/data/a.pak", ".DS_Store"}, kMissing},
        {"executable at the top: no prefix", {"game.exe", "G/x"}, "game.exe", {"game.exe", "G/x"}, "ok"},
        {"executable is a folder inside G", {"G/bin/run", "G/bin/lib.so"}, "bin", {"bin/run", "bin/lib.so"}, "ok"},
        // The executable is read by the path rule: "bin/" is the folder
        // "bin", found with or without a folder entry for it.
        {"executable with a trailing slash", {"G/bin/", "G/bin/run"}, "bin/", {"bin/run"}, "ok"},
        {"trailing slash, no folder entry", {"G/bin/run"}, "bin/", {"bin/run"}, "ok"},
        {"executable and names with backslashes under the root", {"G\\", "G\\bin\\run", "G\\x\\"}, "bin\\run",
         {"bin/run"}, "ok"},
        {"two top-level folders: no prefix", {"G/game.exe", "H/x"}, "game.exe", {"G/game.exe", "H/x"}, kMissing},
        {"G alone but executable only as a prefix of a name", {"G/game.exe.bak"}, "game.exe", {"G/game.exe.bak"},
         kMissing},
        {"the prefix folder entry itself is dropped", {"G/", "G/game.exe"}, "game.exe", {"game.exe"}, "ok"},
        {"a rooted name is outside the prefix", {"G/game.exe", "/abs"}, "game.exe", {"game.exe"}, "ok"},
        {"a second top-level file cancels the prefix", {"G/game.exe", "readme"}, "game.exe",
         {"G/game.exe", "readme"}, kMissing},
        {"a name equal to the executable: no prefix even with one folder", {"G/game.exe", "game.exe"}, "game.exe",
         {"G/game.exe", "game.exe"}, "ok"},
        {"backslashes separate", {"G\\bin\\run.exe"}, "G/bin/run.exe", {"G/bin/run.exe"}, "ok"},
        // Below the root folder a name may start like a drive ("G/C:"); without
        // the folder it would name a drive, and is left out like any name the
        // path rule refuses.
        {"a drive-like name under the root is left out", {"G/game.exe", "G/C:", "G/D:x/y", "G/data/C:"}, "game.exe",
         {"game.exe", "data/C:"}, "ok"},
        {"no entries", {}, "game.exe", {}, kMissing},
        {"empty executable", {"a"}, "", {"a"}, kMissing},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both results are checked in every case, so a plan can be right while its program check
        // fails.
        const auto planned = plan_files(entries_named(c.names), c.executable);
        EXPECT_EQ(paths_of(planned), c.planned);
        EXPECT_EQ(executable_outcome(planned, c.executable), c.check);
    }
}

TEST(PlanFiles, KeepsEveryValueOfTheEntry) {
    auto entries = entries_named({"G/game.exe"});
    // Every field gets a non-default value, so the copy into the plan cannot match by accident.
    entries[0].crc32 = 0xDEADBEEF;
    entries[0].method = 8;
    entries[0].unix_flag = true;
    entries[0].unix_mode = 0120777;
    const auto planned = plan_files(entries, "game.exe");
    ASSERT_EQ(planned.size(), 1u);
    EXPECT_EQ(planned[0].entry, entries[0]);
    // With unix_flag set and the link mode 0120777, the planned file reports itself as a link.
    EXPECT_TRUE(planned[0].is_symlink());
}

}  // namespace
}  // namespace orvane
