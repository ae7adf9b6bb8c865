/*
 * Tests the file-by-file sync run against a loopback range server: installing, updating and
 * verifying a game, which archive entries are fetched and how close neighbours share one request,
 * resuming from staged files and from a pause, and the message each server, connection, data or
 * build fault ends in. Each SyncScene publishes zip archives on its server and runs sync_run with
 * a stepping clock, then inspects the requested ranges, progress events, install folder, manifest
 * and registry. The last two tests drive GroupStream directly: feeding an archive range in pieces
 * of any size must stage the same files, and DEFLATE data must decode to its end.
 */
#include "delta/sync.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <future>

#include "delta/group_stream.h"
#include "delta/manifest.h"
#include "library/store.h"
#include "platform/system_names.h"
#include "sync_scene.h"
#include "support/stall_limit.h"

namespace orvane {
namespace {

using namespace delta_test;
using Fault = RangeServer::Fault;

// Build 1.0 and 1.1 of one game, zipped as a folder. From 1.0 to 1.1 the
// program and a.txt change, old.txt goes and new.txt comes; b.bin (400 KiB,
// more than the 256 KiB gap) keeps the two changed regions in separate requests.
std::vector<ZipItem> build_10() {
    // Five files lie under MyGame/; the __MACOSX entry lies outside that folder and has no mode,
    // and the first run checks 5, so it is not installed as a game file.
    return {
        {"MyGame/", "", false, 040755},
        {"MyGame/bin/game", text_of(20000, "game 1.0"), true, 0100755},
        {"MyGame/data/a.txt", text_of(50000, "alpha 1.0"), true, 0100644},
        {"MyGame/data/b.bin", noise(400 * 1024, 1), false, 0100644},
        {"MyGame/data/old.txt", "only in 1.0\n", false, 0100644},
        {"MyGame/readme.txt", text_of(3000, "read me"), true, 0100644},
        {"__MACOSX/MyGame/._readme.txt", "resource fork", false, std::nullopt},
    };
}
// Against 1.0, b.bin uses the same seed and readme.txt the same text, so only bin/game, a.txt and
// new.txt need fetching, which is the 3 repairs the update test expects.
std::vector<ZipItem> build_11() {
    return {
        {"MyGame/", "", false, 040755},
        {"MyGame/bin/game", text_of(21000, "game 1.1"), true, 0100755},
        {"MyGame/data/a.txt", text_of(50000, "alpha 1.1"), true, 0100644},
        {"MyGame/data/b.bin", noise(400 * 1024, 1), false, 0100644},
        {"MyGame/data/new.txt", text_of(9000, "new in 1.1"), true, 0100750},
        {"MyGame/readme.txt", text_of(3000, "read me"), true, 0100644},
    };
}

// The files a build installs, by planned path.
std::map<std::string, const ZipItem*> files_of(const std::vector<ZipItem>& items) {
    std::map<std::string, const ZipItem*> out;
    for (const auto& i : items)
        if (i.name.starts_with("MyGame/") && !i.name.ends_with('/')) out[i.name.substr(7)] = &i;
    return out;
}

// Keeps only the permission bits, so the comparison with 0755 and the like ignores special bits.
fs::perms mode_of(const fs::path& p) { return fs::status(p).permissions() & fs::perms::all; }

void flip_byte(const fs::path& p, std::size_t at) {
    std::string bytes = read_file(p);
    // XOR with 0x20 always changes the byte and keeps the file's size, so only reading the content
    // can find the damage.
    bytes.at(at) = static_cast<char>(bytes.at(at) ^ 0x20);
    write_file(p, bytes);
}

TEST(SyncRun, UpdateChangesAddsAndRemovesExactlyTheDifferences) {
    SyncScene s;
    const auto items10 = build_10(), items11 = build_11();
    const Build b10 = s.publish("1.0", items10);
    const SyncOutcome first = s.run(b10);  // nothing installed: everything comes
    EXPECT_EQ(first.checked, 5u);
    EXPECT_EQ(first.repaired, 5u);

    const Build b11 = s.publish("1.1", items11);
    // A partial folder left by a full download; the update must remove it, as the last check
    // shows.
    fs::create_directories(s.partial());
    write_file(s.partial() / "download.json", "{}");  // left by a full download
    const std::size_t before = s.server.requests().size();
    // A limit far above loopback speed: nothing waits, but every chunk books.
    s.core.library.throttle.set_limit(1000000);
    const SyncOutcome out = s.run(b11);
    // next_free reports a booking only if entry bytes passed through the library's throttle.
    EXPECT_TRUE(s.core.library.throttle.next_free()) << "entry bytes go through the shared throttle";

    EXPECT_EQ(out.checked, 5u);
    // Three repairs: bin/game and a.txt changed and new.txt added; removing old.txt does not count
    // as a repair.
    EXPECT_EQ(out.repaired, 3u);
    // bin/game and a.txt are neighbours and share a request; new.txt lies beyond b.bin.
    EXPECT_EQ(s.entry_ranges(before),
              (std::vector<std::string>{span(s.entry("1.1", "MyGame/bin/game"), s.entry("1.1", "MyGame/data/a.txt")),
                                        span(s.entry("1.1", "MyGame/data/new.txt"), s.entry("1.1", "MyGame/data/new.txt"))}));
    for (const auto& r : s.server.requests()) EXPECT_EQ(r.authorization, "Bearer secret-token");

    // The expected manifest records each planned path's size and CRC-32, and the sizes add up to
    // what the registry must store.
    Manifest want{"1.1", {}};
    std::uint64_t size = 0;
    for (const auto& [path, item] : files_of(items11)) {
        SCOPED_TRACE(path);
        EXPECT_EQ(s.installed(path), item->data);
        want.files[path] = {item->data.size(), crc_of(item->data)};
        size += item->data.size();
    }
    EXPECT_FALSE(fs::exists(s.install() / "data/old.txt"));
    // Mode bits are checked only where the system keeps Unix file modes.
    if (platform::kUnixFiles) {
        EXPECT_EQ(mode_of(s.install() / "bin/game"), fs::perms(0755));
        EXPECT_EQ(mode_of(s.install() / "data/new.txt"), fs::perms(0750));
        EXPECT_EQ(mode_of(s.install() / "readme.txt"), fs::perms(0644));
    }

    EXPECT_EQ(load_manifest(s.core.config, s.slug), want);
    const InstalledGame entry = read_registry(s.core.config).at(s.slug);
    EXPECT_EQ(entry.version, "1.1");
    EXPECT_EQ(entry.executable, "bin/game");
    EXPECT_EQ(entry.size_on_disk, size);
    EXPECT_EQ(out.game.size_on_disk, size);
    // A finished commit leaves neither the staging folder nor the full download's partial folder
    // behind.
    EXPECT_FALSE(fs::exists(s.staging()));
    EXPECT_FALSE(fs::exists(s.partial()));
}

TEST(SyncRun, UnchangedGameReadsNoFileAndFetchesNothing) {
    SyncScene s;
    const Build b10 = s.publish("1.0", build_10());
    s.run(b10);
    // Damage the manifest cannot know about: update mode trusts the manifest, so
    // the byte stays flipped only if the file is never read.
    flip_byte(s.install() / "readme.txt", 10);
    // Writes size 1 into the registry, so the final check can prove the run writes the real size
    // again.
    update_registry(s.core, [&](Registry& r) { r[s.slug] = {"1.0", "bin/game", 1}; });
    const std::size_t requests = s.server.requests().size();
    const std::size_t events = s.t.events->events().size();

    const SyncOutcome out = s.run(b10);

    EXPECT_EQ(out.repaired, 0u);
    EXPECT_EQ(out.checked, 5u);
    // Exactly one more ranged request than there were requests before: the tail read that fetches
    // the directory.
    EXPECT_EQ(s.server.ranges().size(), requests + 1);  // the directory's tail, nothing else
    // The flipped byte survives, which shows update mode trusted the manifest and never read
    // readme.txt.
    EXPECT_NE(s.installed("readme.txt"), text_of(3000, "read me"));
    const auto p = s.progress(events);
    // One checking event with no known total, then two whose total is 0 because nothing needs
    // reading.
    ASSERT_EQ(p.size(), 3u);
    EXPECT_EQ(p[0].phase, "checking");
    EXPECT_EQ(p[0].total, std::nullopt);
    for (std::size_t i = 1; i < 3; ++i) {
        EXPECT_EQ(p[i].phase, "checking");
        EXPECT_EQ(p[i].total, 0u) << "nothing to read";
    }
    // The registry is written again all the same.
    std::uint64_t size = 0;
    const auto items = build_10();
    for (const auto& [path, item] : files_of(items)) size += item->data.size();
    EXPECT_EQ(read_registry(s.core.config).at(s.slug).size_on_disk, size);
}

// Two missing entries around a file that is intact on disk: the gap between
// them is that file's bytes in the archive.
TEST(SyncRun, NeighboursCloserThanTheGapShareOneRequest) {
    struct Case {
        const char* name;
        std::size_t filler;
        bool shared;
    };
    // The archive's grouping gap lies between these fillers: 100 KiB lets a.dat and b.dat share a
    // request, 300 KiB does not.
    const Case cases[] = {{"100 KiB apart", 100 * 1024, true}, {"300 KiB apart", 300 * 1024, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SyncScene s;
        const std::vector<ZipItem> items = {{"bin/game", "program", false, 0100755},
                                            {"a.dat", noise(1024, 2), false, std::nullopt},
                                            {"filler.dat", noise(c.filler, 3), false, std::nullopt},
                                            {"b.dat", noise(1024, 4), false, std::nullopt}};
        const Build b = s.publish("1.0", items);
        // bin/game and filler.dat are placed intact, so only a.dat and b.dat are missing.
        fs::create_directories(s.install() / "bin");
        write_file(s.install() / "bin/game", "program");
        // The mode must match the build, or the program would be repaired too and change the
        // ranges.
        fs::permissions(s.install() / "bin/game", fs::perms(0755));  // as the build says
        write_file(s.install() / "filler.dat", items[2].data);
        const auto a = s.entry("1.0", "a.dat"), bb = s.entry("1.0", "b.dat");
        // Guards the fixture itself: if the distance falls on the wrong side of kGroupGap, the
        // case would test the other branch.
        ASSERT_EQ(bb.local_header_offset - a.data_end <= kGroupGap, c.shared) << "the fixture's gap";

        const SyncOutcome out = s.run(b);

        EXPECT_EQ(out.repaired, 2u);
        // Shared: one span from a.dat's local header to b.dat's last data byte, filler bytes
        // included; otherwise a span for each.
        if (c.shared)
            EXPECT_EQ(s.entry_ranges(), (std::vector<std::string>{span(a, bb)}));
        else
            EXPECT_EQ(s.entry_ranges(), (std::vector<std::string>{span(a, a), span(bb, bb)}));
        EXPECT_EQ(s.installed("a.dat"), items[1].data);
        EXPECT_EQ(s.installed("b.dat"), items[3].data);
    }
}

TEST(SyncRun, StagedFilesOfAFailedRunAreNotFetchedAgain) {
    SyncScene s;
    const std::vector<ZipItem> items = {{"bin/game", "program", false, 0100755},
                                        {"a.dat", noise(20000, 2), false, std::nullopt},
                                        {"filler.dat", noise(300 * 1024, 3), false, std::nullopt},
                                        {"b.dat", noise(20000, 4), false, std::nullopt}};
    const Build b = s.publish("1.0", items);
    fs::create_directories(s.install() / "bin");
    write_file(s.install() / "bin/game", "program");
    fs::permissions(s.install() / "bin/game", fs::perms(0755));  // as the build says
    write_file(s.install() / "filler.dat", items[2].data);
    const auto a = s.entry("1.0", "a.dat"), bb = s.entry("1.0", "b.dat");
    // Request 0 reads the directory, 1 fetches a.dat, 2 (b.dat) breaks off.
    s.server.faults = [](std::size_t n) -> std::optional<Fault> {
        // Request 2 is cut after 1000 bytes, so b.dat never completes while a.dat is already
        // staged.
        if (n == 2) return Fault::cut(1000);
        return std::nullopt;
    };
    // Only the code prefix is checked; the run must end as a network failure.
    EXPECT_EQ(outcome_of([&] { s.run(b); }).substr(0, 8), "network:");
    EXPECT_EQ(read_file(s.staging() / "a.dat"), items[1].data);
    EXPECT_FALSE(fs::exists(s.install() / "a.dat")) << "nothing is committed before every file is staged";

    // Clearing faults lets the second run reach the server normally.
    s.server.faults = nullptr;
    const std::size_t requests = s.server.requests().size();
    const std::size_t events = s.t.events->events().size();
    const SyncOutcome out = s.run(b);

    EXPECT_EQ(out.repaired, 2u);
    // The second run fetches only b.dat; a.dat comes from the staging folder.
    EXPECT_EQ(s.entry_ranges(requests), (std::vector<std::string>{span(bb, bb)}));
    // The total counts each entry's archive bytes from local header to data end, the staged a.dat
    // included.
    const std::uint64_t total = (a.data_end - a.local_header_offset) + (bb.data_end - bb.local_header_offset);
    for (const auto& p : s.progress(events))
        if (p.phase == "downloading") {
            EXPECT_EQ(p.downloaded, a.data_end - a.local_header_offset) << "the staged file counts at once";
            EXPECT_EQ(p.total, total);
            break;
        }
    EXPECT_EQ(s.installed("a.dat"), items[1].data);
    EXPECT_EQ(s.installed("b.dat"), items[3].data);
}

TEST(SyncRun, PauseInsideAGroupResumesAtTheInterruptedEntry) {
    // The server holds the first entry request back once it has sent 30 KiB of
    // e2, so the pause lands inside e2 with e1 finished. What its handler
    // uses outlives it.
    testing::Gate held, go;
    // Atomic because the server thread writes it while the test thread reads it.
    std::atomic<std::size_t> sent_when_held{0};
    SyncScene s;
    const std::vector<ZipItem> items = {{"bin/game", "program", false, 0100755},
                                        {"e1.dat", noise(40 * 1024, 1), false, std::nullopt},
                                        {"e2.dat", noise(100 * 1024, 2), false, std::nullopt},
                                        {"e3.dat", noise(40 * 1024, 3), false, std::nullopt}};
    const Build b = s.publish("1.0", items);
    const auto game = s.entry("1.0", "bin/game"), e2 = s.entry("1.0", "e2.dat"), e3 = s.entry("1.0", "e3.dat");

    // Blocks request 1 the first time its sent count reaches 30 KiB past e2's local header; once
    // sent_when_held is set, later pieces pass.
    s.server.after_piece = [&](std::size_t n, std::size_t sent) {
        if (n != 1 || sent < e2.local_header_offset + 30 * 1024 || sent_when_held) return;
        sent_when_held = sent;
        held.open();
        go.wait();
    };
    InstallJob job;
    // The run goes on another thread so the test can pause it while the server holds.
    auto run = std::async(std::launch::async, [&] { return s.run(b, SyncMode::update, job); });
    // On any exit, failed assertions included, this cancels the job and opens go; being declared
    // after run, it is destroyed first, so the future's blocking destructor does not wait on a
    // held server or a paused job.
    struct Release {
        testing::Gate& go;
        InstallJob& job;
        ~Release() {
            job.cancelled = true;
            job.notifier.notify();
            go.open();
        }
    } release{go, job};

    ASSERT_TRUE(held.wait_for(std::chrono::seconds(30)));
    const std::uint64_t sent = sent_when_held;
    auto saw = [&](const std::string& phase, std::optional<std::uint64_t> downloaded) {
        for (const auto& p : s.progress())
            if (p.phase == phase && (!downloaded || p.downloaded == *downloaded)) return true;
        return false;
    };
    // Waits until progress has counted every byte sent, so the pause lands after e1 finished and
    // inside e2.
    ASSERT_TRUE(eventually([&] { return saw("downloading", sent); })) << "every byte sent was taken in";
    job.paused = true;
    job.notifier.notify();
    // Releasing the server after pausing means the next chunk arrives while the job is paused.
    go.open();
    ASSERT_TRUE(eventually([&] { return saw("paused", std::nullopt); }));
    // The paused event's count equals what was sent before the hold, so the chunk arriving during
    // the pause was dropped.
    EXPECT_TRUE(saw("paused", sent)) << "the chunk seen after the pause is dropped, not counted";
    job.paused = false;
    job.notifier.notify();

    const SyncOutcome out = run.get();
    // All four entries are installed; e1 came in the first request and is not fetched again.
    EXPECT_EQ(out.repaired, 4u);
    // The second request starts at e2's local header, so the interrupted entry is fetched again
    // from its start.
    EXPECT_EQ(s.entry_ranges(), (std::vector<std::string>{span(game, e3), span(e2, e3)}));
    for (std::size_t i = 1; i < items.size(); ++i) EXPECT_EQ(s.installed(items[i].name), items[i].data);
    EXPECT_EQ(s.phases(), (std::vector<std::string>{"checking", "downloading", "paused", "downloading", "installing"}));
}

// A host that goes silent inside an entry, the connection left open: a pause
// or a cancel ends the wait while it is still silent, and the stall limit ends
// the run when nobody does.
TEST(SyncRun, ASilentServerNeverHoldsTheRun) {
    struct Case {
        const char* name;
        // Where empty the launcher keeps its own stall timeout; only the stall case shortens it.
        std::optional<std::chrono::milliseconds> stall_limit;  // none: the launcher's own
        bool pause_first;
        std::string expected;
    };
    const Case cases[] = {
        {"pause, then cancel", std::nullopt, true, "cancelled: Download cancelled."},
        {"cancel", std::nullopt, false, "cancelled: Download cancelled."},
        {"stall limit", testing::kTestStallLimit, false,
         "network: Can't reach Orvane. Check your internet connection and try again."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The server's handler, released when the test ends, goes on past
        // the hook: the gates outlive the server that calls them.
        testing::Gate silent, release;
        SyncScene s;
        if (c.stall_limit) s.core.config.stall_timeout = *c.stall_limit;
        const std::vector<ZipItem> items = {{"bin/game", "program", false, 0100755},
                                            {"e1.dat", noise(100 * 1024, 1), false, std::nullopt}};
        const Build b = s.publish("1.0", items);
        s.server.after_piece = [&](std::size_t n, std::size_t sent) {
            // After 32 KiB of request 1 the handler blocks until the test ends, keeping the
            // connection open and silent.
            if (n != 1 || sent < 32 * 1024) return;
            silent.open();
            release.wait();  // until the test ends
        };
        // Declared after the scene, so it is destroyed first and releases the handler before the
        // server goes away.
        struct Release {
            testing::Gate& g;
            ~Release() { g.open(); }
        } at_end{release};
        InstallJob job;
        std::string outcome;
        auto run = std::async(std::launch::async,
                              [&] { outcome = outcome_of([&] { s.run(b, SyncMode::update, job); }); });
        ASSERT_TRUE(silent.wait_for(std::chrono::seconds(30)));
        // Pauses while the server is silent and waits until the last progress event says paused,
        // so the wait on data ended.
        if (c.pause_first) {
            job.paused = true;
            job.notifier.notify();
            ASSERT_TRUE(eventually([&] {
                const auto p = s.progress();
                return !p.empty() && p.back().phase == "paused";
            }));
        }
        // The stall case sends no cancel: only the shortened stall timeout can end that run.
        if (!c.stall_limit) {
            job.cancelled = true;
            job.notifier.notify();
        }
        run.get();
        EXPECT_EQ(outcome, c.expected);
    }
}

// Every way the server, the connection or the bytes can fail a fresh run.
TEST(SyncRun, FailuresOfTheServerAndTheDataEndTheRun) {
    struct Case {
        const char* name;
        std::function<std::optional<Fault>(std::size_t)> fault;
        std::function<void(RawZip&)> damage;
        std::string want;
        bool signed_in = true;
    };
    // Makes a fault function that strikes only request number which; request 0 reads the
    // directory's tail, request 1 fetches entries.
    auto on = [](std::size_t which, Fault f) {
        return [which, f](std::size_t n) { return n == which ? std::optional(f) : std::nullopt; };
    };
    // Entry 1 is data/x.bin.
    const std::string corrupted = "corrupted: A downloaded file was damaged. Please try again.";
    // The damage cases patch entry 1's central directory record at the ZIP format's method (offset
    // 10), CRC-32 (16) and uncompressed size (24) fields, or its local header's signature.
    const Case cases[] = {
        {"tail answered whole", on(0, Fault::whole_file()), {}, unsupported(delta_reason::no_ranges)},
        {"entry answered whole", on(1, Fault::whole_file()), {}, unsupported(delta_reason::no_ranges)},
        {"tail without Content-Range", on(0, Fault::without_content_range()), {}, unsupported(delta_reason::size_unknown)},
        {"401 on the tail", on(0, Fault::answer(401)), {}, "session_expired: Your session has expired. Please sign in again."},
        {"403 on an entry", on(1, Fault::answer(403)), {}, "session_expired: Your session has expired. Please sign in again."},
        {"429", on(1, Fault::answer(429)), {}, "rate_limited: Too many downloads. Please try again in a while."},
        {"500", on(1, Fault::answer(500)), {}, "download_failed: The download failed (error 500)."},
        {"connection cut", on(1, Fault::cut(3000)), {},
         "network: Can't reach Orvane. Check your internet connection and try again."},
        {"answer shorter than the range", on(1, Fault::shorter(100)), {},
         "download_failed: The connection was interrupted. Please try again."},
        {"unknown compression", {}, [](RawZip& z) { put_u16(z.bytes, z.central_offsets[1] + 10, 14); },
         unsupported(delta_reason::unknown_compression)},
        {"CRC-32 differs", {}, [](RawZip& z) { put_u32(z.bytes, z.central_offsets[1] + 16, 0x12345678); }, corrupted},
        {"local header signature wrong", {}, [](RawZip& z) { put_u32(z.bytes, z.local_offsets[1], 0x08074B50); },
         corrupted},
        {"data larger than the directory says", {}, [](RawZip& z) { put_u32(z.bytes, z.central_offsets[1] + 24, 100); },
         corrupted},
        {"no session for the website's archive", {}, {}, "signed_out: Sign in to continue.", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SyncScene s;
        // A raw zip exposes the byte offsets of each central and local header, so cases can patch
        // single fields.
        RawZip zip = build_raw_zip({{"bin/game", "program"}, {"data/x.bin", noise(50000, 5)}});
        if (c.damage) c.damage(zip);
        const Build b = s.publish_bytes("1.0", zip.bytes);
        s.server.faults = c.fault;
        if (!c.signed_in) clear_session(s.core);

        EXPECT_EQ(outcome_of([&] { s.run(b); }), c.want);

        // No failure commits anything to the install folder.
        EXPECT_FALSE(fs::exists(s.install() / "data/x.bin")) << "nothing is committed";
        // A file that failed its checks is removed from staging rather than kept for a later run.
        if (c.want == corrupted) {
            EXPECT_FALSE(fs::exists(s.staging() / "data/x.bin")) << "a damaged file is not kept";
        }
        // A 401 ends the session, and what asks for it next hears that it expired.
        const char* after = c.want.starts_with("session_expired") ? "session_expired" : c.signed_in ? "ok" : "signed_out";
        EXPECT_TRUE(outcome_of([&] { read_token(s.core); }).starts_with(after)) << after;
    }
}

TEST(SyncRun, BuildsThatCannotBeSyncedFailBeforeAnyEntryIsFetched) {
    struct Case {
        const char* name;
        std::string executable;
        std::string url;  // empty: the published archive
        std::string want;
    };
    const Case cases[] = {
        {"executable climbs out", "../game", "", "bad_build: This build is misconfigured on Orvane."},
        {"executable with a drive", "C:/game", "", "bad_build: This build is misconfigured on Orvane."},
        {"no executable", "", "", "bad_build: This build is misconfigured on Orvane."},
        {"unusable URL", "bin/game", "http://[::1", "bad_build: This build is misconfigured on Orvane."},
        {"executable not in the archive", "bin/other", "", "delta_unsupported: The program isn't where the build says."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SyncScene s;
        Build b = s.publish("1.0", {{"bin/game", "program", false, 0100755}});
        b.executable = c.executable;
        if (!c.url.empty()) b.download_url = c.url;
        EXPECT_EQ(outcome_of([&] { s.run(b); }), c.want);
        // Every case fails before any entry range; the directory's suffix read is not counted by
        // entry_ranges.
        EXPECT_TRUE(s.entry_ranges().empty());
    }
}

TEST(SyncRun, ArchiveOnAnotherHostNeedsNoSessionAndGetsNoToken) {
    SyncScene s;
    // Signed out: the run can succeed only if this archive needs no session.
    clear_session(s.core);
    Build b = s.publish("1.0", {{"bin/game", "program", false, 0100755}});
    // Same server, but "localhost" is not the website's host.
    b.download_url = "http://localhost:" + s.server.url().substr(s.server.url().rfind(':') + 1) + b.download_url;
    EXPECT_EQ(s.run(b).repaired, 1u);
    ASSERT_FALSE(s.server.requests().empty());
    // No request carries an Authorization header, so the website's token never leaves for another
    // host.
    for (const auto& r : s.server.requests()) EXPECT_EQ(r.authorization, "");
}

// What an earlier, cut run of another plan left in the staging folder never
// blocks this one: a staged file where a folder is needed now, and a staged
// folder where a file is.
TEST(SyncRun, StagedLeftoversOfAnotherPlanGiveWay) {
    SyncScene s;
    const Build b = s.publish("1.0", {{"bin/game", "program", false, 0100755},
                                      {"data/inner.bin", "inner", false, std::nullopt},
                                      {"notes", "a file now", false, std::nullopt}});
    // The staging folder holds a folder where the plan needs the file notes, and a file where it
    // needs the folder data.
    fs::create_directories(s.staging() / "notes");
    write_file(s.staging() / "data", "a file of the earlier plan");
    write_file(s.staging() / "notes/old.txt", "a folder of the earlier plan");
    const SyncOutcome out = s.run(b);
    EXPECT_EQ(out.repaired, 3u);
    EXPECT_EQ(s.installed("data/inner.bin"), "inner");
    EXPECT_EQ(s.installed("notes"), "a file now");
    // After the commit the staging folder is gone, leftovers included.
    EXPECT_FALSE(fs::exists(s.staging()));
}

TEST(SyncRun, LinksOnDiskAreReplacedNeverFollowed) {
    if (!platform::kUnixFiles) GTEST_SKIP() << "this system installs no real links";
    SyncScene s;
    const fs::path outside = s.t.temp.path() / "outside";
    fs::create_directories(outside);
    write_file(outside / "x.txt", "not the game's");
    write_file(outside / "old.txt", "not the game's either");
    const Build b = s.publish("1.0", {{"bin/game", "program", false, 0100755}, {"data/x.txt", "game data", false, {}}});
    fs::create_directories(s.install() / "bin");
    write_file(s.install() / "bin/game", "program");
    // The install's data folder is a link to a folder outside the game.
    fs::create_directory_symlink(outside, s.install() / "data");
    // The manifest lists data/old.txt, so the update removes it; followed through the link, that
    // would delete outside/old.txt.
    save_manifest(s.core.config, s.slug,
                  Manifest{"0.9", {{"bin/game", {7, crc_of("program")}}, {"data/old.txt", {21, crc_of("not the game's either")}}}});

    s.run(b);

    EXPECT_EQ(read_file(outside / "x.txt"), "not the game's");
    EXPECT_TRUE(fs::exists(outside / "old.txt"));
    // The link is replaced by a real folder that holds the game's data.
    EXPECT_FALSE(fs::is_symlink(s.install() / "data"));
    EXPECT_EQ(s.installed("data/x.txt"), "game data");
}

// A link whose target stays inside the game is a real link; any other is a
// plain file with its target text. Either way a later update or verify finds
// it in place and fetches nothing.
TEST(SyncRun, LinkEntriesBecomeRealLinksOnlyWhenTheyStayInside) {
    if (!platform::kUnixFiles) GTEST_SKIP() << "this system installs no real links";
    SyncScene s;
    // Mode 0120777 marks a link entry whose data is the target text: "v1" stays inside lib,
    // "../../outside" climbs out of the install.
    const Build b = s.publish("1.0", {{"bin/game", "program", false, 0100755},
                                      {"lib/v1/core.so", "core", false, 0100644},
                                      {"lib/current", "v1", false, 0120777},
                                      {"bin/escape", "../../outside", false, 0120777}});
    EXPECT_EQ(s.run(b).repaired, 4u);
    ASSERT_TRUE(fs::is_symlink(s.install() / "lib/current"));
    EXPECT_EQ(fs::read_symlink(s.install() / "lib/current"), "v1");
    EXPECT_EQ(s.installed("lib/current/core.so"), "core");
    EXPECT_FALSE(fs::is_symlink(s.install() / "bin/escape"));
    EXPECT_EQ(s.installed("bin/escape"), "../../outside");
    // The escaping target was never created or written through.
    EXPECT_FALSE(fs::exists(s.t.temp.path() / "outside"));

    // Neither a second update nor a verify finds anything to repair, so both link forms count as
    // in place.
    EXPECT_EQ(s.run(b).repaired, 0u);
    EXPECT_EQ(s.run(b, SyncMode::verify).repaired, 0u);
}

// Only modes to mend: a running game does not notice, so nothing waits for it.
TEST(SyncRun, AModeAloneIsMendedWhileTheGameRuns) {
    if (!platform::kUnixFiles) GTEST_SKIP() << "this system keeps no execute bits";
    SyncScene s;
    const Build b = s.publish("1.0", build_10());
    s.run(b);
    const fs::path program = s.install() / "bin/game";
    // Removes every execute bit so that verify finds only a mode to mend.
    fs::permissions(program, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                    fs::perm_options::remove);
    // The program is reported running; the waiter would clear that, so any wait at all shows up in
    // waits.
    s.t.processes->set({program});
    InstallJob job;
    int waits = 0;
    JobTiming timing{s.clock.fn(), [&](Notifier&, std::uint64_t, std::chrono::milliseconds) {
                          ++waits;
                          s.t.processes->set({});
                      }};
    // Verify mends the mode as its single repair without entering the wait.
    EXPECT_EQ(s.run(b, SyncMode::verify, job, timing).repaired, 1u);
    EXPECT_EQ(waits, 0) << "waited for the game to mend a mode";
    EXPECT_NE(fs::status(program).permissions() & fs::perms::owner_exec, fs::perms::none);
}

TEST(SyncRun, CommitWaitsForTheGameToClose) {
    struct Case {
        const char* name;
        bool cancel;  // what happens while the game runs
        std::string want;
    };
    const Case cases[] = {{"game closes", false, "ok"}, {"job cancelled", true, "cancelled: Download cancelled."}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SyncScene s;
        const auto items10 = build_10();
        s.run(s.publish("1.0", items10));
        const Build b11 = s.publish("1.1", build_11());
        // The game's program is reported running, so the commit must wait.
        s.t.processes->set({s.install() / "bin/game"});
        InstallJob job;
        int waits = 0;
        // The waiter either cancels the job or lets the game close, which is what ends the wait.
        JobTiming timing{s.clock.fn(), [&](Notifier&, std::uint64_t, std::chrono::milliseconds) {
                              ++waits;
                              if (c.cancel)
                                  job.cancelled = true;
                              else
                                  s.t.processes->set({});
                          }};
        const std::size_t events = s.t.events->events().size();

        EXPECT_EQ(outcome_of([&] { s.run(b11, SyncMode::update, job, timing); }), c.want);

        EXPECT_GE(waits, 1);
        const auto phases = s.phases(events);
        EXPECT_NE(std::find(phases.begin(), phases.end(), "waiting_for_game"), phases.end());
        // Index 1 is bin/game: a cancelled run keeps the 1.0 program, a finished one installs 1.1.
        EXPECT_EQ(s.installed("bin/game"), (c.cancel ? items10 : build_11())[1].data);
        // old.txt survives only when the commit was cancelled.
        EXPECT_EQ(fs::exists(s.install() / "data/old.txt"), c.cancel);
    }
}

// Chunk boundaries fall anywhere: inside a local header, its name, DEFLATE data.
TEST(GroupStream, StagesTheSameFilesWhateverTheChunkSize) {
    testing::TempDir dir;
    const std::vector<ZipItem> items = {{"a/one.txt", text_of(70000, "one"), true, std::nullopt},
                                        {"two.bin", noise(5000, 9), false, std::nullopt},
                                        {"three.txt", text_of(100, "three"), true, std::nullopt},
                                        {"empty", "", false, std::nullopt}};
    write_libzip(dir.path() / "g.zip", items);
    const std::string bytes = read_file(dir.path() / "g.zip");
    LocalRanges local(dir.path() / "g.zip");
    std::vector<PlannedFile> planned;
    // Plans each entry under its own name, so the staging paths match the items.
    for (const auto& e : read_archive_directory(local.fetcher())) planned.push_back({e.name, e});
    // One byte, seven bytes, 16 KiB and the whole range, so boundaries fall inside headers, names
    // and compressed data.
    for (std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{16384}, bytes.size()}) {
        SCOPED_TRACE(piece);
        const fs::path staging = dir.path() / ("staging-" + std::to_string(piece));
        fs::create_directories(staging);
        std::vector<std::size_t> finished;
        // Streams all four entries into one staging folder; the callback records each finished
        // entry's index in order.
        GroupStream stream(planned, {0, 1, 2, 3}, staging, [&](std::size_t i) { finished.push_back(i); });
        // The last byte is inclusive, hence the +1 in the length.
        const std::string range = bytes.substr(stream.first_byte(), stream.last_byte() - stream.first_byte() + 1);
        for (std::size_t at = 0; at < range.size(); at += piece) stream.feed(std::string_view(range).substr(at, piece));
        EXPECT_TRUE(stream.complete());
        // Every entry finishes once and in archive order, the empty one included.
        EXPECT_EQ(finished, (std::vector<std::size_t>{0, 1, 2, 3}));
        for (const auto& i : items) EXPECT_EQ(read_file(staging / i.name), i.data) << i.name;
    }
}

// The DEFLATE decoder on its own: a stream that decodes, one that is not
// DEFLATE at all, and one whose compressed bytes end before the stream does.
TEST(GroupStream, DeflateDataMustDecodeToItsEnd) {
    const std::string text = text_of(200000, "deflated");
    std::string packed(compressBound(static_cast<uLong>(text.size())), '\0');
    z_stream z{};
    // Negative window bits give raw DEFLATE without the zlib header or trailer, as zip entries
    // store it.
    ASSERT_EQ(deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    z.avail_in = static_cast<uInt>(text.size());
    z.next_out = reinterpret_cast<Bytef*>(packed.data());
    z.avail_out = static_cast<uInt>(packed.size());
    // compressBound leaves enough room, so one Z_FINISH call must reach the stream's end.
    ASSERT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    packed.resize(z.total_out);
    deflateEnd(&z);

    struct Case {
        const char* name;
        std::string data;
        bool decodes;
    };
    // Cut short drops the last three compressed bytes, so input runs out before the final block
    // ends.
    const Case cases[] = {
        {"whole stream", packed, true},
        {"reserved block type", std::string("\x07\x00\x00\x00", 4) + packed, false},
        {"stream cut short", packed.substr(0, packed.size() - 3), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempDir dir;
        // Written stored, then declared DEFLATE with the text's size and
        // CRC-32, in the directory and the local header alike.
        RawZip zip = build_raw_zip({{"a.txt", c.data}});
        // Method 8 marks DEFLATE in both the central directory and the local header, so the stored
        // bytes are decoded.
        put_u16(zip.bytes, zip.central_offsets[0] + 10, 8);
        put_u32(zip.bytes, zip.central_offsets[0] + 16, crc_of(text));
        put_u32(zip.bytes, zip.central_offsets[0] + 24, static_cast<std::uint32_t>(text.size()));
        put_u16(zip.bytes, zip.local_offsets[0] + 8, 8);
        put_u32(zip.bytes, zip.local_offsets[0] + 14, crc_of(text));
        put_u32(zip.bytes, zip.local_offsets[0] + 22, static_cast<std::uint32_t>(text.size()));
        write_bytes(dir.path() / "g.zip", zip.bytes);
        LocalRanges local(dir.path() / "g.zip");
        std::vector<PlannedFile> planned;
        for (const auto& e : read_archive_directory(local.fetcher())) planned.push_back({e.name, e});
        // Stages straight into the temporary folder, where the checks below look for a.txt.
        GroupStream stream(planned, {0}, dir.path(), [](std::size_t) {});
        const std::string range = zip.bytes.substr(stream.first_byte(), stream.last_byte() - stream.first_byte() + 1);
        // In pieces, so that the decoder stops and resumes inside the stream.
        const auto feed_all = [&] {
            // 1000-byte pieces make the decoder stop and resume inside the stream.
            for (std::size_t at = 0; at < range.size(); at += 1000) stream.feed(std::string_view(range).substr(at, 1000));
        };
        if (c.decodes) {
            feed_all();
            EXPECT_TRUE(stream.complete());
            EXPECT_EQ(read_file(dir.path() / "a.txt"), text);
        } else {
            // Bad or short DEFLATE data ends as corrupted and leaves no a.txt behind.
            EXPECT_EQ(outcome_of(feed_all), "corrupted: A downloaded file was damaged. Please try again.");
            EXPECT_FALSE(fs::exists(dir.path() / "a.txt"));
        }
    }
}

}  // namespace
}  // namespace orvane
