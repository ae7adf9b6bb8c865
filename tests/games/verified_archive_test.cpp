// Only the verified archive is installed. Whatever the install learnt before
// the archive's size and SHA-256 matched (the directory read by ranges, the
// entries unpacked while it arrived, the entries a run before this one left)
// counts only where it agrees with the verified file; anything else is
// unpacked again from that file. And the room it needs on disk is counted
// once, without wrapping. These tests run on both paths: unpacking while the
// archive arrives and, under ORVANE_UNPACK_AFTER_DOWNLOAD=1, after it.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <random>

#include "games/install.h"
#include "games/install_fixture.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using devservice::ArchiveFault;
using devservice::ZipEntry;
using games_test::call;
using games_test::crc_of;
using games_test::error_of;
using games_test::slug_arg;

// ---- bytes of hand-made and altered archives ----

std::string le(std::uint64_t v, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
    return out;
}

std::uint32_t read_le(const std::string& b, std::size_t at, int n) {
    std::uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
    return v;
}

// Sets the last four bytes of `data` so that its CRC-32 is `target`: another
// content of the same length that every CRC-32 check takes for the original.
// Four bytes fed to the register act as four zero bytes fed to the register
// XOR those bytes, so the register that four zero bytes carry to the target is
// found by stepping back from it.
void forge_crc(std::string& data, std::uint32_t target) {
    std::uint32_t table[256];
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[i] = c;
    }
    const std::uint32_t before = ~crc_of(data.substr(0, data.size() - 4));
    std::uint32_t reg = ~target;
    for (int step = 0; step < 4; ++step) {
        std::uint32_t k = 0;
        while ((table[k] >> 24) != (reg >> 24)) ++k;
        reg = ((reg ^ table[k]) << 8) | k;
    }
    const std::string bytes = le(reg ^ before, 4);
    data.replace(data.size() - 4, 4, bytes);
}

// The central directory records of a ZIP file written without a comment.
struct Directory {
    std::size_t end_record;                  // where the end record starts
    std::size_t offset;                      // where the directory starts
    std::vector<std::pair<std::size_t, std::size_t>> records;  // start and length of each
};

Directory directory_of(const std::string& zip) {
    Directory d{zip.size() - 22, 0, {}};
    EXPECT_EQ(read_le(zip, d.end_record, 4), 0x06054B50u) << "not a ZIP file without a comment";
    d.offset = read_le(zip, d.end_record + 16, 4);
    for (std::size_t at = d.offset; at < d.end_record;) {
        const std::size_t length =
            46 + read_le(zip, at + 28, 2) + read_le(zip, at + 30, 2) + read_le(zip, at + 32, 2);
        d.records.emplace_back(at, length);
        at += length;
    }
    return d;
}

enum class Lie { left_out, renamed, resized, other_crc };
const char* lie_name(Lie lie) {
    switch (lie) {
        case Lie::left_out: return "an entry left out";
        case Lie::renamed: return "an entry renamed";
        case Lie::resized: return "an entry resized";
        case Lie::other_crc: return "an entry with another CRC-32";
    }
    return "?";
}

// `zip` with its directory telling one lie about entry `index`, the file's
// length unchanged (a record left out becomes the archive's comment).
std::string lying_directory(std::string zip, std::size_t index, Lie lie) {
    const Directory d = directory_of(zip);
    const auto [at, length] = d.records.at(index);
    switch (lie) {
        case Lie::left_out: {
            zip.erase(at, length);
            const std::size_t end = d.end_record - length;
            const std::uint32_t count = read_le(zip, end + 10, 2) - 1;
            zip.replace(end + 8, 4, le(count, 2) + le(count, 2));
            zip.replace(end + 12, 4, le(read_le(zip, end + 12, 4) - length, 4));
            zip.replace(end + 20, 2, le(length, 2));
            zip.append(length, ' ');
            break;
        }
        case Lie::renamed: {
            char& last = zip[at + 46 + read_le(zip, at + 28, 2) - 1];
            last = last == 'x' ? 'y' : 'x';
            break;
        }
        case Lie::resized: {
            // Both sizes of a stored entry, which must agree; only the
            // unpacked size of a deflated one.
            const bool stored = read_le(zip, at + 10, 2) == 0;
            zip.replace(at + 24, 4, le(read_le(zip, at + 24, 4) + 1, 4));
            if (stored) zip.replace(at + 20, 4, le(read_le(zip, at + 20, 4) + 1, 4));
            break;
        }
        case Lie::other_crc: zip.replace(at + 16, 4, le(read_le(zip, at + 16, 4) ^ 1, 4)); break;
    }
    return zip;
}

// A build of random files, some stored and some deflated, the program first.
std::vector<ZipEntry> random_build(std::mt19937& rng, int files, std::size_t most) {
    std::vector<ZipEntry> out{{"game", "#!/bin/sh\n", false, 0100755}};
    for (int i = 0; i < files; ++i) {
        std::string data(1 + rng() % most, '\0');
        for (auto& c : data) c = static_cast<char>('a' + rng() % 4);  // compresses, but not to nothing
        out.push_back({"data/" + std::to_string(i) + "/f" + std::to_string(rng() % 1000) + ".bin", data,
                       rng() % 2 == 1, 0100644});
    }
    return out;
}

struct VerifiedArchive : games_test::InstallTest {
    bool streaming() { return core().config.unpack_while_downloading; }

    fs::path zip_file(const std::string& name, const std::vector<ZipEntry>& entries) {
        const fs::path file = t->temp.path() / (name + ".zip");
        devservice::write_zip(file, entries);
        return file;
    }
    fs::path zip_file(const std::string& name, const std::string& bytes) {
        const fs::path file = t->temp.path() / (name + ".zip");
        write_file(file, bytes);
        return file;
    }
    void offer(const std::string& slug, const fs::path& file) {
        games().add_archive(slug, "1.0", file, "game");
        refresh();
    }
    // Cuts the next download of `slug` at two thirds, slowly enough that the
    // first entries are unpacked long before, serving `bytes_from` instead
    // of the archive when given.
    ArchiveFault cut_at_two_thirds(const std::string& slug, std::optional<fs::path> bytes_from = std::nullopt) {
        ArchiveFault cut;
        cut.rate = 512 * 1024;
        cut.cut_after = archive(slug, "1.0").size * 2 / 3;
        cut.times = 1;
        cut.downloads_only = true;
        cut.serve_from = std::move(bytes_from);
        return cut;
    }
};

// A resumed download that the server answers from the first byte again: the
// entries the first run unpacked came from bytes that are no longer in the
// file, and here they decode to the same sizes and CRC-32 as the verified
// archive's entries, with other contents.
TEST_F(VerifiedArchive, ARestartFromTheFirstByteKeepsNothingUnpackedFromTheOldBytes) {
    std::vector<ZipEntry> good;
    good.push_back({"game", "#!/bin/sh\n", false, 0100755});
    std::mt19937 rng(3);
    for (int i = 0; i < 12; ++i) {
        std::string data(96 * 1024, '\0');
        for (auto& c : data) c = static_cast<char>(rng());
        good.push_back({"data/" + std::to_string(10 + i) + ".bin", data, false, 0100644});
    }
    std::vector<ZipEntry> forged = good;
    for (std::size_t i = 1; i < forged.size(); ++i) {
        forged[i].data.replace(0, 16, "not the build's ");
        forge_crc(forged[i].data, crc_of(good[i].data));
        ASSERT_EQ(crc_of(forged[i].data), crc_of(good[i].data));
    }
    const fs::path good_zip = zip_file("restart-good", good);
    const fs::path forged_zip = zip_file("restart-forged", forged);
    ASSERT_EQ(fs::file_size(good_zip), fs::file_size(forged_zip)) << "the two archives must share every offset";
    offer("restart", good_zip);

    games().set_fault("restart", cut_at_two_thirds("restart", forged_zip));
    EXPECT_TRUE(error_of(call(core(), "game_install", slug_arg("restart"))).starts_with("network"));
    if (streaming()) {
        const fs::path first = partial("restart") / "files" / "data" / "10.bin";
        ASSERT_TRUE(fs::exists(first)) << "nothing was unpacked from the first bytes";
        ASSERT_EQ(read_file(first), forged[1].data);
    }

    ArchiveFault whole;  // the range asked for is answered with the whole archive
    whole.ignore_range = true;
    whole.downloads_only = true;
    whole.times = 1;
    games().set_fault("restart", whole);
    ASSERT_EQ(error_of(call(core(), "game_install", slug_arg("restart"))), "ok");
    const auto last = games().downloads().back();
    EXPECT_FALSE(last.range.empty()) << "the second run did not ask to resume";
    EXPECT_EQ(last.status, 200);
    expect_installed("restart", "1.0", "");
}

// A power cut leaves a file of the right length whose contents never reached
// the disk; the entries a run before this one finished count only once their
// files are read again and match the directory.
TEST_F(VerifiedArchive, EntriesKeptFromAnEarlierRunAreReadAgainBeforeTheyCount) {
    std::mt19937 rng(5);
    offer("kept", zip_file("kept", random_build(rng, 14, 96 * 1024)));
    games().set_fault("kept", cut_at_two_thirds("kept"));
    EXPECT_NE(error_of(call(core(), "game_install", slug_arg("kept"))), "ok");
    int emptied = 0;
    if (fs::exists(partial("kept") / "files")) {
        for (const auto& e : fs::recursive_directory_iterator(partial("kept") / "files")) {
            if (!e.is_regular_file()) continue;
            write_file(e.path(), std::string(fs::file_size(e.path()), '\0'));
            ++emptied;
        }
    }
    if (streaming()) {
        ASSERT_GT(emptied, 0) << "nothing was kept from the first run";
    }
    ASSERT_EQ(error_of(call(core(), "game_install", slug_arg("kept"))), "ok");
    EXPECT_FALSE(games().downloads().back().range.empty()) << "the download did not resume";
    expect_installed("kept", "1.0", "");
}

// Range answers that disagree with the archive the download verifies, in one
// entry of a random build: the install holds exactly the verified archive's
// files, never a damaged-build verdict and never a file short.
TEST_F(VerifiedArchive, RangeAnswersThatDisagreeWithTheVerifiedArchiveNeverReachTheInstall) {
    const int builds = 3;
    for (int seed = 0; seed < builds; ++seed) {
        std::mt19937 rng(100 + seed);
        const auto entries = random_build(rng, 4 + static_cast<int>(rng() % 8), 64 * 1024);
        const fs::path good = zip_file("lies-" + std::to_string(seed), entries);
        const std::string bytes = read_file(good);
        for (const Lie lie : {Lie::left_out, Lie::renamed, Lie::resized, Lie::other_crc}) {
            const std::size_t index = rng() % entries.size();
            SCOPED_TRACE("build " + std::to_string(seed) + ", " + lie_name(lie) + ": " + entries[index].name);
            const fs::path lying = zip_file("lies-told", lying_directory(bytes, index, lie));
            offer("lies", good);
            ArchiveFault reads;
            reads.reads_only = true;
            reads.serve_from = lying;
            games().set_fault("lies", reads);
            games().clear_downloads();
            ASSERT_EQ(error_of(call(core(), "game_install", slug_arg("lies"))), "ok");
            bool read_a_range = false;
            for (const auto& d : games().downloads()) read_a_range |= !d.range.empty();
            EXPECT_TRUE(read_a_range) << "the lying directory was never asked for";
            expect_installed("lies", "1.0", "");
            ASSERT_EQ(error_of(call(core(), "game_uninstall", slug_arg("lies"))), "ok");
            games().clear_faults();
        }
    }
}

// ---- room on disk ----

// An archive whose directory claims sizes near 2^64 for its two entries:
// added without a check they wrap to 4 KiB.
std::string wrapping_zip64() {
    struct Claim {
        std::string name;
        std::uint64_t size;
    };
    const std::vector<Claim> claims{{"game", ~std::uint64_t{0} - (std::uint64_t{1} << 30) + 1},
                                    {"data.bin", (std::uint64_t{1} << 30) + 4096}};
    std::string zip, directory;
    for (const Claim& c : claims) {
        const std::size_t offset = zip.size();
        // Deflated: the empty stream, two bytes.
        zip += le(0x04034B50, 4) + le(45, 2) + le(0, 2) + le(8, 2) + le(0, 4) + le(0, 4) + le(2, 4) +
               le(0xFFFFFFFF, 4) + le(c.name.size(), 2) + le(12, 2) + c.name + le(1, 2) + le(8, 2) + le(c.size, 8) +
               std::string("\x03\x00", 2);
        directory += le(0x02014B50, 4) + le(0x032D, 2) + le(45, 2) + le(0, 2) + le(8, 2) + le(0, 4) + le(0, 4) +
                     le(2, 4) + le(0xFFFFFFFF, 4) + le(c.name.size(), 2) + le(12, 2) + le(0, 2) + le(0, 2) +
                     le(0, 2) + le(0100644u << 16, 4) + le(offset, 4) + c.name + le(1, 2) + le(8, 2) + le(c.size, 8);
    }
    const std::size_t at = zip.size();
    zip += directory;
    zip += le(0x06054B50, 4) + le(0, 2) + le(0, 2) + le(claims.size(), 2) + le(claims.size(), 2) +
           le(directory.size(), 4) + le(at, 4) + le(0, 2);
    return zip;
}

TEST_F(VerifiedArchive, SizesThatWrapAroundMakeABadBuildBeforeAnyByteIsFetched) {
    offer("wraps", zip_file("wraps", wrapping_zip64()));
    core().config.keep_free = 0;
    games().clear_downloads();
    const std::string error = error_of(call(core(), "game_install", slug_arg("wraps")));
    EXPECT_TRUE(error.starts_with("bad_build: ")) << error;
    for (const auto& d : games().downloads()) EXPECT_FALSE(d.range.empty() || d.range.ends_with('-')) << d.range;
    EXPECT_FALSE(fs::exists(partial("wraps") / "build.zip"));
    EXPECT_TRUE(error_of(call(core(), "game_install_size", slug_arg("wraps"))).starts_with("bad_build: "));
}

// A small file system of its own for the games folder, gone with the test.
struct Tmpfs {
    fs::path at;
    bool mounted = false;
    Tmpfs(fs::path where, std::uint64_t bytes) : at(std::move(where)) {
        fs::create_directories(at);
        mounted = ::mount("tmpfs", at.c_str(), "tmpfs", 0, ("size=" + std::to_string(bytes)).c_str()) == 0;
    }
    ~Tmpfs() {
        if (mounted) ::umount2(at.c_str(), MNT_DETACH);
    }
};

// An install cut at two thirds on a disk with room for the whole build and
// little more: its resume needs room for the rest of the archive and the
// entries not yet unpacked, not for the whole build again.
TEST_F(VerifiedArchive, AnInterruptedInstallResumesOnANearlyFullDisk) {
    std::vector<ZipEntry> entries{{"game", "#!/bin/sh\n", false, 0100755}};
    std::mt19937 rng(9);
    const std::size_t piece = 64 * 1024;  // whole pages, so tmpfs counts them exactly
    for (int i = 0; i < 24; ++i) {
        std::string data(piece, '\0');
        for (auto& c : data) c = static_cast<char>(rng());
        entries.push_back({"data/" + std::to_string(10 + i) + ".bin", data, false, 0100644});
    }
    const fs::path file = zip_file("full-disk", entries);
    offer("full-disk", file);
    const std::uint64_t archive_size = fs::file_size(file), unpacked = 24 * piece;
    // Room for the archive and its files with a margin, and less than the
    // archive plus the whole unpacked size once two thirds of both are there.
    const std::uint64_t room = archive_size + unpacked + unpacked / 4;
    Tmpfs disk(games_dir(), room);
    if (!disk.mounted) GTEST_SKIP() << "no tmpfs can be mounted here (not root)";
    core().config.keep_free = 0;

    games().set_fault("full-disk", cut_at_two_thirds("full-disk"));
    EXPECT_TRUE(error_of(call(core(), "game_install", slug_arg("full-disk"))).starts_with("network"));
    ASSERT_EQ(error_of(call(core(), "game_install", slug_arg("full-disk"))), "ok");
    EXPECT_FALSE(games().downloads().back().range.empty()) << "the download did not resume";
    expect_installed("full-disk", "1.0", "");
}

}  // namespace
}  // namespace orvane
