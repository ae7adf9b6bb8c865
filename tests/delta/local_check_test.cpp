/*
 * Tests check_local_files, which compares planned archive files with an install folder and returns
 * the indices to fetch again and the indices to mend in place, while sending "checking" progress
 * events. Each test builds planned files whose sizes and CRCs match chosen contents, writes a
 * folder, and passes in a step clock and a wait function so that progress timing, pause and cancel
 * become exact. The first test decides every kind of disk state under three modes. The last test
 * runs a real archive through read_archive_directory, plan_files and check_executable before the
 * check.
 */
#include "delta/local_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "platform/files.h"
#include "platform/system_names.h"
#include "support/fakes.h"
#include "support/outcome.h"
#include "zip_kit.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using delta_test::crc_of;
using delta_test::LocalRanges;
using delta_test::write_libzip;
using testing::outcome_of;
using testing::TestCore;
using Time = std::chrono::steady_clock::time_point;

constexpr const char* kSlug = "my-game";
constexpr const char* kProgram = "bin/game";

// Builds a planned stored entry: both sizes equal the content length and the CRC is that of the
// content, so a disk file with the same bytes matches. data_end adds the 30-byte fixed ZIP local
// header and the name; for example "gone", with 12 bytes at offset 999000, ends at 999046.
PlannedFile planned_file(const std::string& path, const std::string& content, std::uint64_t offset,
                         bool symlink = false) {
    PlannedFile f;
    f.path = path;
    f.entry.name = path;
    f.entry.uncompressed_size = content.size();
    f.entry.compressed_size = content.size();
    f.entry.crc32 = crc_of(content);
    f.entry.local_header_offset = offset;
    f.entry.data_end = offset + 30 + path.size() + content.size();
    f.entry.unix_flag = symlink;
    // The mode carries the Unix file-type bits: 0120777 is a link and 0100644 a plain,
    // non-executable file.
    f.entry.unix_mode = symlink ? 0120777 : 0100644;
    return f;
}

// Creates any missing parent folders first, so nested paths such as "sub/unknown" can be written
// directly.
void put(const fs::path& p, const std::string& content) {
    fs::create_directories(p.parent_path());
    write_file(p, content);
}

// One progress event reduced to its counters; total is empty when the event sends null.
struct Event {
    std::uint64_t downloaded;
    std::optional<std::uint64_t> total;
};

// The checking events, after making sure they all have the record's shape.
std::vector<Event> checking_events(const TestCore& t) {
    std::vector<Event> out;
    for (const auto& e : t.events->events()) {
        EXPECT_EQ(e.name, "game-progress");
        EXPECT_EQ(e.payload["slug"], kSlug);
        EXPECT_EQ(e.payload["phase"], "checking");
        EXPECT_EQ(e.payload["bytes_per_second"], 0);
        out.push_back({e.payload["downloaded"].get<std::uint64_t>(),
                       e.payload["total"].is_null() ? std::nullopt
                                                    : std::optional(e.payload["total"].get<std::uint64_t>())});
    }
    return out;
}

// Keeps only the downloaded counts, so a run's event sequence can be compared as one vector.
std::vector<std::uint64_t> downloaded_of(const std::vector<Event>& events) {
    std::vector<std::uint64_t> out;
    for (const auto& e : events) out.push_back(e.downloaded);
    return out;
}

// A clock that moves by `step` every time it is read; `on_read` sees the count.
struct StepClock {
    explicit StepClock(std::chrono::milliseconds s) : step(s) {}
    // Starts an hour past the clock's zero point, so the first reading is distinct from a
    // default-constructed time point.
    Time t = Time{} + 1h;
    std::chrono::milliseconds step;
    std::function<void(int)> on_read;
    int reads = 0;
    // The returned function captures this clock by pointer, so the StepClock must outlive the
    // check that calls it. Each call counts the read, runs on_read with that count, and then
    // returns the time from before the step.
    SteadyNow fn() {
        return [this] {
            ++reads;
            if (on_read) on_read(reads);
            auto now = t;
            t += step;
            return now;
        };
    }
};

// Passed as the wait function where the job is never paused; any call fails the test.
void no_sleep(Notifier&, std::uint64_t, std::chrono::milliseconds) { FAIL() << "the job was not paused"; }

// One install folder with every kind of disk state next to its planned file.
// Offsets fall in reverse archive order, so the result's order shows the sort.
struct Scene {
    TestCore t;
    fs::path dir = t.temp.path() / "install";
    std::vector<PlannedFile> planned;
    Manifest manifest{"1.0", {}};

    void add(const std::string& path, const std::string& build, bool symlink = false) {
        // Each added file sits 1000 bytes before the previous one (1000000, 999000, ...), and its
        // manifest record holds the planned size and CRC.
        planned.push_back(planned_file(path, build, 1000000 - planned.size() * 1000, symlink));
        manifest.files[path] = {build.size(), crc_of(build)};
    }
    void put_mode(const std::string& path, const std::string& content, fs::perms mode) {
        put(dir / path, content);
        fs::permissions(dir / path, mode, fs::perm_options::replace);
    }

    Scene() {
        fs::create_directories(dir);
        add("same", "same content");
        // Matches in every respect, so no mode fetches or mends it.
        put(dir / "same", "same content");
        add("gone", "gone content");
        add("short", "short content");
        // Shorter than planned, so a size check alone catches it.
        put(dir / "short", "short");
        add("flipped", "flipped content");
        // Same size with one byte changed, so only reading its bytes finds it.
        put(dir / "flipped", "flipped contenT");
        add("dir", "a file here");
        // A folder lies where a file is planned.
        put(dir / "dir" / "inner", "a file here");
        add("link", "link target");
        put(dir / "link.real", "link target");
        // A plain file is planned, but the disk holds a link to a file with the right bytes; the
        // link is still fetched.
        fs::create_symlink("link.real", dir / "link");
        add("sym", "same", true);
        fs::create_symlink("same", dir / "sym");
        add("sym-missing", "same", true);
        // A planned link that stays inside the folder, found as a plain file holding its target
        // text, is fetched in every case below.
        put(dir / "sym-missing", "same");
        add("changed", "changed new!");
        put(dir / "changed", "changed new!");
        // The manifest now records an older CRC than the plan. In update mode the file is
        // therefore fetched unread, though its disk bytes are right.
        manifest.files["changed"].crc32 = crc_of("changed old!");
        add("sub/unknown", "unknown content");
        put(dir / "sub" / "unknown", "unknown content");
        // Dropped from the manifest, so even update mode must read its bytes.
        manifest.files.erase("sub/unknown");
        // A link that would lead out of the game folder lies there as a plain
        // file with its target; as a real link it is wrong.
        add("esc", "../../outside", true);
        put(dir / "esc", "../../outside");
        add("esc-real", "../../outside", true);
        fs::create_symlink("../../outside", dir / "esc-real");
        // Right but for the execute bit: a plain file that can be run, and the
        // program (kProgram) that cannot.
        add("runs", "not a program");
        put_mode("runs", "not a program", fs::perms(0755));
        add(kProgram, "#!/bin/sh\n");
        // With unix_flag cleared, the entry carries no Unix mode, yet the program is still
        // expected to be executable and is listed for mending.
        planned.back().entry.unix_flag = false;  // made on Windows
        put_mode(kProgram, "#!/bin/sh\n", fs::perms(0644));
    }

    // Sums the planned sizes of the given paths, which is the number of bytes a correct check
    // reads for them.
    std::uint64_t size_of(const std::vector<std::string>& paths) const {
        std::uint64_t n = 0;
        for (const auto& f : planned)
            if (std::find(paths.begin(), paths.end(), f.path) != paths.end()) n += f.entry.uncompressed_size;
        return n;
    }
    // Turns result indices back into planned paths, keeping the result's order.
    std::vector<std::string> paths(const std::vector<std::size_t>& indices) const {
        std::vector<std::string> out;
        for (auto i : indices) out.push_back(planned[i].path);
        return out;
    }
};

TEST(LocalCheck, DecidesEachFileByModeManifestAndDisk) {
    // The scene holds real links and execute bits, which only Unix systems install.
    if (!platform::kUnixFiles) GTEST_SKIP() << "this system installs no real links and no execute bits";
    struct Case {
        const char* name;
        bool verify;
        bool with_manifest;
        std::vector<std::string> fetch;  // by descending archive order = ascending offset
        std::vector<std::string> read;   // files whose bytes were read
    };
    // In update mode with a manifest, flipped passes on the manifest's size and CRC without being
    // read, and changed is fetched unread. Verify mode, or a missing manifest, reads both files
    // and reverses both outcomes.
    const Case cases[] = {
        {"update mode trusts the manifest",
         false,
         true,
         {"esc-real", "changed", "sym-missing", "link", "dir", "short", "gone"},
         {"sub/unknown"}},
        {"verify mode reads every file of the right size",
         true,
         true,
         {"esc-real", "sym-missing", "link", "dir", "flipped", "short", "gone"},
         {"same", "flipped", "changed", "sub/unknown", "runs", kProgram}},
        {"update mode without a manifest reads too",
         false,
         false,
         {"esc-real", "sym-missing", "link", "dir", "flipped", "short", "gone"},
         {"same", "flipped", "changed", "sub/unknown", "runs", kProgram}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Scene s;
        InstallJob job;
        std::optional<Manifest> old;
        if (c.with_manifest) old = s.manifest;
        // A clock that never moves never lets 200 ms pass, so only the first and last events are
        // checked below.
        StepClock clock(0ms);
        const auto found =
            check_local_files(*s.t.core, s.planned, s.dir, old, c.verify, job, kSlug, kProgram, {clock.fn(), no_sleep});
        EXPECT_EQ(s.paths(found.fetch), c.fetch);
        // Mended in place, whatever the mode: the bit is read with the size.
        EXPECT_EQ(s.paths(found.mend), (std::vector<std::string>{"runs", kProgram}));

        // The total announced is what had to be read; nothing else was.
        const auto events = checking_events(s.t);
        ASSERT_GE(events.size(), 2u);
        // Only files whose bytes had to be read count. For example, in update mode with a manifest
        // the total is the 15 bytes of "unknown content".
        const std::uint64_t total = s.size_of(c.read);
        EXPECT_EQ(events.front().downloaded, 0u);
        EXPECT_EQ(events.front().total, total);
        EXPECT_EQ(events.back().downloaded, total);
        EXPECT_EQ(events.back().total, total);
    }
}

TEST(LocalCheck, ProgressComesFirstAtOnceThenAtMostEvery200ms) {
    // 5 MiB + 1 byte: six reads. The clock moves 90 ms per read, so events
    // follow the first block (a second has "passed" since the start) and the
    // fourth (270 ms after the first); the rest come too soon.
    TestCore t;
    const fs::path dir = t.temp.path() / "install";
    std::string big(5 * kCheckBlock + 1, '\0');
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 31 + i / 4096);
    put(dir / "big.pak", big);
    const std::vector<PlannedFile> planned = {planned_file("big.pak", big, 0)};
    InstallJob job;
    StepClock clock(90ms);
    // verify is on and no manifest is given, so the whole file is read; its CRC matches the plan
    // and nothing is fetched.
    EXPECT_TRUE(check_local_files(*t.core, planned, dir, std::nullopt, true, job, kSlug, kProgram, {clock.fn(), no_sleep})
                    .fetch.empty());
    const auto events = checking_events(t);
    EXPECT_EQ(downloaded_of(events),
              (std::vector<std::uint64_t>{0, kCheckBlock, 4 * kCheckBlock, big.size()}));
    for (const auto& e : events) EXPECT_EQ(e.total, big.size());
}

TEST(LocalCheck, CancelAndPause) {
    // outcome_of renders a thrown error as "code: message"; a normal return gives "ok".
    const std::string cancelled = "cancelled: Download cancelled.";
    struct Case {
        const char* name;
        bool paused;
        bool cancelled;
        int cancel_at_clock_read;  // 0: never
        bool resume_in_wait;
        bool cancel_in_wait;
        std::string outcome;
        std::vector<std::uint64_t> downloaded;  // the events seen
        int waits;
    };
    // b is one read block; the file below is 3 blocks and 5 bytes long, so it takes four reads.
    const std::uint64_t b = kCheckBlock;
    // With a 1 s step every block is past the 200 ms limit and reports. A finished run ends with
    // its last count twice: once from the block and once from the closing event.
    const Case cases[] = {
        {"cancelled before the check", false, true, 0, false, false, cancelled, {0}, 0},
        // The second clock read follows the first block; the next read must not happen.
        {"cancelled between blocks", false, false, 2, false, false, cancelled, {0, b}, 0},
        {"paused, then resumed", true, false, 0, true, false, "ok", {0, b, 2 * b, 3 * b, 3 * b + 5, 3 * b + 5}, 1},
        {"cancelled while paused", true, false, 0, false, true, cancelled, {0}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestCore t;
        const fs::path dir = t.temp.path() / "install";
        const std::string content(3 * b + 5, 'z');
        put(dir / "a.bin", content);
        const std::vector<PlannedFile> planned = {planned_file("a.bin", content, 0)};
        InstallJob job;
        job.paused = c.paused;
        job.cancelled = c.cancelled;
        StepClock clock(1s);
        // Cancelling on the second read, which follows the first block, still lets that block's
        // event through and stops before the next read.
        clock.on_read = [&](int n) {
            if (n == c.cancel_at_clock_read) job.cancelled = true;
        };
        int waits = 0;
        // Stands in for the real wait. It checks the recheck limit and that no block was read
        // while paused, then changes the job and notifies, as another thread would.
        auto wait = [&](Notifier&, std::uint64_t, std::chrono::milliseconds limit) {
            ++waits;
            EXPECT_EQ(limit, kPauseRecheck);
            EXPECT_EQ(t.events->events().size(), 1u) << "read while paused";
            if (c.resume_in_wait) job.paused = false;
            if (c.cancel_in_wait) job.cancelled = true;
            job.notifier.notify();
        };
        LocalCheck found;
        EXPECT_EQ(outcome_of([&] { found = check_local_files(*t.core, planned, dir, std::nullopt, true, job, kSlug,
                                                           kProgram, {clock.fn(), wait}); }),
                  c.outcome);
        // A cancelled check throws before found is assigned, so found stays empty; a finished one
        // fetches nothing because the content matches.
        EXPECT_TRUE(found.fetch.empty());
        EXPECT_EQ(downloaded_of(checking_events(t)), c.downloaded);
        EXPECT_EQ(waits, c.waits);
    }
}

// The pieces together: a real archive's directory, planned, against an
// install folder unpacked from the same files.
TEST(LocalCheck, FindsDamageInAFolderUnpackedFromTheArchive) {
    TestCore t;
    const fs::path zip = t.temp.path() / "build.zip";
    const std::vector<delta_test::ZipItem> items = {
        {"Game/", "", false, std::nullopt},
        {"Game/game.exe", std::string(70000, 'e'), true, 0100755},
        {"Game/data/a.pak", std::string(1000, 'a'), false, 0100644},
        {"Game/data/b.pak", std::string(2000, 'b'), true, 0100644},
        {"Game/readme.txt", "read me", false, 0100644},
        {"__MACOSX/Game/._game.exe", "junk", false, std::nullopt},
    };
    write_libzip(zip, items);
    LocalRanges ranges(zip);
    // plan_files strips the single top folder "Game/" because game.exe lies under it, and drops
    // the __MACOSX entry.
    const auto planned = plan_files(read_archive_directory(ranges.fetcher()), "game.exe");
    check_executable(planned, "game.exe");

    const fs::path dir = t.temp.path() / "install";
    for (const auto& item : items)
        if (item.name.starts_with("Game/") && !item.name.ends_with('/')) put(dir / item.name.substr(5), item.data);
    InstallJob job;
    auto check = [&] {
        std::vector<std::string> out;
        // Called without the timing argument, so the check uses its default clock and wait.
        for (auto i : check_local_files(*t.core, planned, dir, std::nullopt, true, job, kSlug, "game.exe").fetch)
            out.push_back(planned[i].path);
        return out;
    };
    EXPECT_EQ(check(), std::vector<std::string>{});

    std::string pak = std::string(2000, 'b');
    // One flipped bit keeps the size, so only reading the bytes catches it.
    pak[1234] ^= 0x01;
    write_file(dir / "data" / "b.pak", pak);
    fs::remove(dir / "game.exe");
    // Results follow archive order: game.exe was stored before data/b.pak.
    EXPECT_EQ(check(), (std::vector<std::string>{"game.exe", "data/b.pak"}));
}

}  // namespace
}  // namespace orvane
