// Hostile build archives (tests/data/hostile, made by make.py there) through
// the unpacking stage of a full install and through the remote directory
// reader and planner of a file-by-file update.
//
// Whatever an archive says, nothing lands outside the unpack folder, no link
// is ever made, and each archive ends the way the unpacking rules say: an
// unsafe entry is skipped without a word, an entry that cannot be opened is
// "corrupted" (the download is removed), and a read that fails is "io".
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "zip/directory.h"
#include "delta/plan.h"
#include "games/install_unpack.h"
#include "support/fakes.h"
#include "support/outcome.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;

const fs::path kArchives = ORVANE_HOSTILE_DIR;
// Where the absolute names in slip-absolute.zip would land.
const fs::path kAbsoluteTarget = "/tmp/orvane-hostile-absolute.txt";

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

using Files = std::map<std::string, std::string>;

// Every regular file below `folder` by its '/'-joined relative path.
Files files_in(const fs::path& folder) {
    Files out;
    for (const auto& e : fs::recursive_directory_iterator(folder))
        if (e.is_regular_file()) out[e.path().lexically_relative(folder).generic_string()] = read_file(e.path());
    return out;
}

// Serves ranges of the archive's bytes the way a server that honours Range does.
RangeFetcher ranges_of(const std::string& bytes) {
    return [&bytes](const transfer::Range& asked) {
        const std::string range = asked.text();
        const std::uint64_t size = bytes.size();
        std::uint64_t first = 0, last = size - 1;
        if (range.starts_with('-')) {
            const std::uint64_t n = std::stoull(range.substr(1));
            first = n >= size ? 0 : size - n;
        } else {
            const auto dash = range.find('-');
            first = std::stoull(range.substr(0, dash));
            last = std::min<std::uint64_t>(std::stoull(range.substr(dash + 1)), size - 1);
        }
        if (first >= size) throw UserError(ErrorCode::download_failed, "The download failed (error 416).");
        return RangeBody{bytes.substr(first, last - first + 1), size};
    };
}

struct Case {
    const char* archive;
    // "" when unpacking succeeds, else the start of "code: message".
    std::string unpack_error;
    // The unpack folder after success.
    Files files;
    // "" when the directory reads, else the delta_unsupported reason.
    std::string_view directory_error;
};

const std::string kGame = "#!/bin/sh\necho game\n";
const std::string kText = [] {
    std::string s;
    for (int i = 0; i < 32; ++i) s += "hostile ";
    return s;
}();
const std::string kCorrupted = "corrupted: The download is not a valid game archive: ";
const std::string kIo = "io: A file operation failed: ";
// "bad_build: This build is damaged on Orvane and can't be installed (WHY). Please contact Orvane support."
std::string damaged(const std::string& why) {
    return "bad_build: This build is damaged on Orvane and can't be installed (" + why +
           "). Please contact Orvane support.";
}

const Case kCases[] = {
    // ".." that climbs out, also behind a folder and with '\'; a drive that
    // ".." brings to the front. What stays inside is kept where it resolves.
    {"slip-parent", "", {{"game.exe", kGame}, {"kept.txt", "kept"}, {"b/kept.txt", "kept too"}}, ""},
    // Roots, drives (with and without a root), UNC and device prefixes.
    {"slip-absolute", "", {{"game.exe", kGame}}, ""},
    // Device names are plain names here, and files inside the folder.
    {"device-names",
     "",
     {{"game.exe", kGame}, {"CON", "con"}, {"nul.txt", "nul"}, {"aux", "aux"}, {"logs/COM1.log", "com1"}},
     ""},
    // Links become plain files holding their target text.
    {"symlink-outside", "", {{"game.exe", kGame}, {"etc-link", "/etc"}, {"up-link", "../../.."}}, ""},
    // A link to ".." then a file below it: with the link a plain file, the
    // folder cannot be made, and nothing is written through it.
    {"symlink-write-through", kIo + "Not a directory", {}, ""},
    {"encrypted", kCorrupted + "No password provided", {}, ""},
    {"unknown-method", kCorrupted + "Compression method not supported", {}, ""},
    // A local header whose sizes are not the directory's is no header of this
    // directory's, on every path that unpacks (the streamed one always said so).
    {"size-local-differs", damaged("Zip archive inconsistent"), {}, ""},
    // Stored sizes that claim more bytes than lie before the next entry, or
    // fewer than the data: the first is no entry of this directory's, the
    // bytes of the second do not match the entry's CRC-32.
    {"size-larger", damaged("Zip archive inconsistent"), {}, ""},
    {"size-smaller", damaged("CRC error"), {}, ""},
    // Deflated data that inflates to more than the stated size, with the
    // CRC-32 of all of it: the length is checked as well as the CRC-32.
    {"size-inflates-larger", damaged("Zip archive inconsistent"), {}, ""},
    // A method other than stored and DEFLATE is refused before a byte is written.
    {"size-bzip2-larger", kCorrupted + "Compression method not supported", {}, ""},
    // The later entry of a name replaces the earlier one.
    {"duplicate-names", "", {{"game.exe", kGame}, {"a.txt", "second"}, {"A.TXT", "other case"}}, ""},
    {"crc-mismatch", damaged("CRC error"), {}, ""},
    {"truncated", kCorrupted + "Not a zip archive", {}, delta_reason::not_zip},
};

// "" when `run` succeeds (as the tables write it), else "code: message".
std::string outcome(const std::function<void()>& run) {
    std::string got = testing::outcome_of(run);
    return got == "ok" ? "" : got;
}

// Every path below `parent` lies in `inside`, and none is a link.
void expect_contained(const fs::path& parent, const fs::path& inside) {
    for (const auto& e : fs::recursive_directory_iterator(parent)) {
        EXPECT_FALSE(e.is_symlink()) << e.path();
        const auto rel = e.path().lexically_relative(inside);
        EXPECT_TRUE(!rel.empty() && *rel.begin() != "..") << "outside the unpack folder: " << e.path();
    }
}

TEST(Hostile, UnpackingKeepsEverythingInsideTheFolder) {
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.archive);
        testing::TempDir parent;
        const fs::path out = parent.path() / "files";
        const std::string got = outcome([&] { unpack_archive(kArchives / (std::string(c.archive) + ".zip"), out); });
        if (c.unpack_error.empty()) {
            EXPECT_EQ(got, "");
            EXPECT_EQ(files_in(out), c.files);
        } else {
            EXPECT_TRUE(got.starts_with(c.unpack_error)) << got;
        }
        expect_contained(parent.path(), out);
        EXPECT_FALSE(fs::exists(fs::symlink_status(kAbsoluteTarget)));
    }
}

TEST(Hostile, DirectoryAndPlanStayInsideTheFolder) {
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.archive);
        const std::string bytes = read_file(kArchives / (std::string(c.archive) + ".zip"));
        std::vector<ArchiveEntry> entries;
        const std::string got = outcome([&] { entries = read_archive_directory(ranges_of(bytes)); });
        if (!c.directory_error.empty()) {
            EXPECT_EQ(got, "delta_unsupported: " + delta_unsupported(c.directory_error).message());
            continue;
        }
        ASSERT_EQ(got, "");
        for (const auto& f : plan_files(entries, "game.exe")) {
            EXPECT_EQ(entry_path(f.path), (ArchivePath{f.path, false})) << f.entry.name;
            // Planning and unpacking read names by one rule: what it keeps,
            // the unpack wrote, so the manifest names files that are there.
            if (c.unpack_error.empty()) {
                EXPECT_TRUE(c.files.contains(f.path)) << f.path;
            }
        }
    }
}

// An entry that decodes to more than its stated size fails before the excess
// reaches the disk, whatever its method: a 48-byte bzip2 entry that says 100
// bytes and holds 8 MiB must not fill a small disk (its method is refused
// outright), nor may a deflated one. The cap on this process's file size
// stands in for that disk (its signal ignored meanwhile).
TEST(Hostile, NoEntryIsWrittenPastItsStatedSize) {
    const std::pair<const char*, std::string> cases[] = {
        {"size-bzip2-larger", kCorrupted + "Compression method not supported"},
        {"size-inflates-larger", damaged("Zip archive inconsistent")},
    };
    for (const auto& c : cases) {
        const char* const archive = c.first;
        SCOPED_TRACE(archive);
        testing::TempDir parent;
        std::string got;
        {
            const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
            rlimit old{};
            ::getrlimit(RLIMIT_FSIZE, &old);
            rlimit capped = old;
            capped.rlim_cur = 1 << 20;
            ::setrlimit(RLIMIT_FSIZE, &capped);
            got = outcome([&] { unpack_archive(kArchives / (std::string(archive) + ".zip"), parent.path() / "f"); });
            ::setrlimit(RLIMIT_FSIZE, &old);
            std::signal(SIGXFSZ, old_handler);
        }
        EXPECT_EQ(got, c.second);
    }
}

// A new archive in the folder needs its expected outcome in the table.
TEST(Hostile, EveryArchiveHasACase) {
    std::set<std::string> listed, found;
    for (const auto& c : kCases) listed.insert(std::string(c.archive) + ".zip");
    for (const auto& e : fs::directory_iterator(kArchives))
        if (e.path().extension() == ".zip") found.insert(e.path().filename().string());
    EXPECT_EQ(found, listed);
}

}  // namespace
}  // namespace orvane
