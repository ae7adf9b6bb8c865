// The download engine against the dev service's real archives: resuming,
// pausing, cancelling, the status rules, the checks, and the service's own
// range answers the engine relies on.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <future>
#include <thread>

#include "api/http.h"
#include "auth/session.h"
#include "devservice/games_catalogue.h"
#include "devservice/service.h"
#include "games/download.h"
#include "games/helpers.h"
#include "games/signed_in_service.h"
#include "jobs/progress.h"
#include "platform/files.h"
#include "support/stall_limit.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using devservice::ArchiveFault;

using games_test::outcome_of;
using games_test::eventually;
using games_test::quick_service;

// Fixture on a signed-in dev service. Its helpers build the inputs download_archive gets, fake
// what an earlier run left on disk, and read back what the run produced: the files in the download
// folder, the game-progress events, and the Range header of each request the service saw.
struct DownloadTest : games_test::SignedInService {

    // Throws when the catalogue has no archive for the slug and version, so a mistyped slug fails
    // the test at once instead of yielding an empty archive.
    devservice::ArchiveInfo info(const std::string& slug, const std::string& version = "1.0") {
        auto a = games().archive(slug, version);
        if (!a) throw std::runtime_error("no archive " + slug);
        return *a;
    }
    // The exact bytes the service serves for this build; tests compare the downloaded file with
    // them using ==, since a failing EXPECT_EQ would print megabytes.
    std::string bytes(const std::string& slug, const std::string& version = "1.0") {
        return read_file(info(slug, version).file);
    }
    // The build as the catalogue would offer it, with a relative URL.
    Build build(const std::string& slug, bool with_size = true) {
        // Size and hash are left empty unless with_size is set. This covers a catalogue that gives
        // neither, where the first progress event reports total as null. The URL stays relative,
        // as the catalogue path gives it.
        auto a = info(slug);
        Build b{a.version, a.path, std::nullopt, std::nullopt, a.executable};
        if (with_size) b.size = a.size, b.sha256 = a.sha256;
        return b;
    }
    // For "tiny-orbit" this is data_dir/games/.tiny-orbit.download, which holds build.zip and
    // download.json.
    fs::path dir(const std::string& slug) { return t->data_dir() / "games" / ("." + slug + ".download"); }
    // Leaves what an interrupted earlier run would have left.
    void leave_partial(const std::string& slug, const std::string& archive_bytes, const std::string& record) {
        // Writes both files, because the engine resumes only when download.json matches the build
        // it is asked for (see AnyRecordThatDoesNotMatchMeansStartAgain).
        games_test::put_file(dir(slug) / "build.zip", archive_bytes);
        games_test::put_file(dir(slug) / "download.json", record);
    }
    // The compact JSON the engine is expected to write for this build, so a test can compare
    // download.json byte for byte; paused sets the record's paused flag.
    std::string record_of(const Build& b, bool paused = false) {
        return json::compact(json::write(PartialDownload{b.version, b.sha256, b.size, paused}));
    }
    // An empty slug keeps the events of every slug.
    std::vector<Json> progress(const std::string& slug = "") {
        std::vector<Json> out;
        for (const auto& e : t->events->events())
            if (e.name == "game-progress" && (slug.empty() || e.payload["slug"] == slug)) out.push_back(e.payload);
        return out;
    }
    // One entry per archive request the service saw, in order; "" is a request without a Range
    // header, that is, from byte 0.
    std::vector<std::string> ranges() {
        std::vector<std::string> out;
        for (const auto& d : games().downloads()) out.push_back(d.range);
        return out;
    }
    // Read after a refused download, to see whether the launcher dropped its stored token.
    bool signed_in() { return t->credentials->get(kTokenService, kTokenAccount).has_value(); }
};

// Each case first clears the download folder, the recorded events, the throttle and the service's
// request log, so its checks see only its own run.
TEST_F(DownloadTest, DownloadsAndVerifiesFreshArchives) {
    struct Case {
        const char* name;
        std::string slug;
        bool with_size;
        bool absolute;
        std::uint32_t mbps;  // 0: no limit; otherwise chunks pass the throttle in pieces
    };
    for (const Case& c : {Case{"with size and hash, absolute URL", "ember-trail", true, true, 0},
                          Case{"without size or hash, relative URL", "tiny-orbit", false, false, 0},
                          Case{"under a limit", "ember-trail", true, false, 400}}) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir(c.slug));
        t->events = std::make_shared<testing::RecordingEvents>();
        // The engine emits through core().platform.events, so it must point at the new recorder;
        // otherwise progress() would mix in events from earlier cases.
        core().platform.events = t->events;
        // Set in every case, so the 400 limit of the last case does not stay on for later tests
        // that share this core.
        core().library.throttle.set_limit(c.mbps);
        games().clear_downloads();
        Build b = build(c.slug, c.with_size);
        // Prefixing the service URL covers absolute URLs; the other cases pass the relative path
        // as the catalogue gives it.
        if (c.absolute) b.download_url = service.url() + b.download_url;
        InstallJob job;
        DownloadedArchive got = download_archive(core(), c.slug, b, job);

        const std::string expected = bytes(c.slug);
        EXPECT_EQ(got.path, dir(c.slug) / "build.zip");
        EXPECT_EQ(got.size, expected.size());
        EXPECT_TRUE(read_file(got.path) == expected) << "the archive on disk differs";
        // The record stays on disk after success and matches what a fresh run of this build
        // writes.
        EXPECT_EQ(read_file(dir(c.slug) / "download.json"), record_of(b));
        // Nothing was on disk, so exactly one request, and it has no Range.
        EXPECT_EQ(ranges(), std::vector<std::string>{""});
        auto sent = state().requests().back().headers;
        ASSERT_TRUE(sent.count("Authorization"));
        EXPECT_EQ(sent.find("Authorization")->second, "Bearer " + token);

        auto events = progress(c.slug);
        // At least the opening event at 0, one chunk event and the closing verifying event.
        ASSERT_GE(events.size(), 3u);
        EXPECT_EQ(events.front(), (Json{{"slug", c.slug},
                                        {"phase", "downloading"},
                                        {"downloaded", 0},
                                        {"total", c.with_size ? Json(expected.size()) : Json(nullptr)},
                                        {"bytes_per_second", 0}}));
        // The last event gives the real size as both downloaded and total, even when the build
        // stated no size, and a speed of 0.
        EXPECT_EQ(events.back(), (Json{{"slug", c.slug},
                                       {"phase", "verifying"},
                                       {"downloaded", expected.size()},
                                       {"total", expected.size()},
                                       {"bytes_per_second", 0}}));
        // The first chunk is reported at once, not 200 ms later.
        EXPECT_EQ(events[1]["phase"], "downloading");
        EXPECT_GT(events[1]["downloaded"].get<std::uint64_t>(), 0u);
    }
}

// The fault drops the connection once, after 300,001 bytes. The first run fails with a network
// error but keeps every byte it received and the record. The second run then asks for
// "bytes=300001-", exactly the file's size.
TEST_F(DownloadTest, ResumesAfterACutConnectionFromTheBytesOnDisk) {
    // The cut lands inside world.dat, far from any chunk boundary.
    const std::uint64_t cut = 300'001;
    ArchiveFault f;
    f.cut_after = cut;
    f.times = 1;
    games().set_fault("ember-trail", f);
    Build b = build("ember-trail");
    InstallJob first;
    EXPECT_EQ(outcome_of([&] { download_archive(core(), "ember-trail", b, first); }),
              "network: Can't reach Orvane. Check your internet connection and try again.");
    // Not rounded down to a chunk boundary, which is why the cut falls off one.
    EXPECT_EQ(fs::file_size(dir("ember-trail") / "build.zip"), cut);
    EXPECT_EQ(read_file(dir("ember-trail") / "download.json"), record_of(b));

    InstallJob second;
    auto got = download_archive(core(), "ember-trail", b, second);
    EXPECT_TRUE(read_file(got.path) == bytes("ember-trail"));
    EXPECT_EQ(ranges(), (std::vector<std::string>{"", "bytes=300001-"}));
}

// With 60% on disk and a matching record, there is a single request from that offset. For a
// 1,000,000-byte archive, part is 600,000, the range is "bytes=600000-" and the first progress
// event already reports 600,000.
TEST_F(DownloadTest, ResumesAfterARestartWithTheSizeOnDiskInTheRange) {
    const std::string all = bytes("ember-trail");
    const std::size_t part = all.size() * 6 / 10;
    Build b = build("ember-trail");
    leave_partial("ember-trail", all.substr(0, part), record_of(b));

    InstallJob job;
    auto got = download_archive(core(), "ember-trail", b, job);
    EXPECT_TRUE(read_file(got.path) == all);
    EXPECT_EQ(ranges(), std::vector<std::string>{"bytes=" + std::to_string(part) + "-"});
    auto events = progress();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front()["downloaded"], part);
}

// When the bytes on disk already reach the stated size, the run returns that size and the service
// sees no request at all.
TEST_F(DownloadTest, ACompleteArchiveOnDiskNeedsNoRequest) {
    Build b = build("ember-trail");
    leave_partial("ember-trail", bytes("ember-trail"), record_of(b));
    InstallJob job;
    auto got = download_archive(core(), "ember-trail", b, job);
    EXPECT_EQ(got.size, b.size);
    EXPECT_TRUE(games().downloads().empty());
}

// The download runs on another thread against a throttled body. The test waits for real bytes,
// pauses, and checks that the open answer is dropped and the state is on disk. Then it resumes and
// expects a second request that starts at the paused size.
TEST_F(DownloadTest, PauseClosesTheConnectionAndResumeAsksForTheRest) {
    // Slow enough that the pause lands mid-body; cleared once paused.
    ArchiveFault slow;
    // Throttles the served body so the pause arrives before the archive is complete.
    slow.rate = 128 * 1024;
    games().set_fault("ember-trail", slow);
    Build b = build("ember-trail");
    InstallJob job;
    auto run = std::async(std::launch::async, [&] { return download_archive(core(), "ember-trail", b, job); });

    ASSERT_TRUE(eventually([&] {
        for (const auto& e : progress())
            if (e["phase"] == "downloading" && e["downloaded"].get<std::uint64_t>() > 0) return true;
        return false;
    }));
    // The flag is set before notify, so whatever the notify wakes finds it already set.
    job.paused = true;
    job.notifier.notify();
    ASSERT_TRUE(eventually([&] { return !progress().empty() && progress().back()["phase"] == "paused"; }));
    // Cleared only after the pause, so the resumed request runs at full speed.
    games().clear_faults();

    // Paused: the record says so and the server saw its answer dropped.
    EXPECT_EQ(read_file(dir("ember-trail") / "download.json"), record_of(b, true));
    // Waits up to 20 s for the service to finish the dropped request before its record is read.
    ASSERT_TRUE(games().wait_finished(1, std::chrono::seconds(20)));
    auto first = games().downloads().at(0);
    EXPECT_FALSE(first.complete);
    // The pause point falls strictly inside the archive. The last progress event gives exactly the
    // bytes on disk and a speed of 0.
    const auto at_pause = fs::file_size(dir("ember-trail") / "build.zip");
    EXPECT_GT(at_pause, 0u);
    EXPECT_LT(at_pause, b.size.value());
    EXPECT_EQ(progress().back()["downloaded"], at_pause);
    EXPECT_EQ(progress().back()["bytes_per_second"], 0);

    job.paused = false;
    job.notifier.notify();
    auto got = run.get();
    EXPECT_TRUE(read_file(got.path) == bytes("ember-trail"));
    // The second request starts exactly where the file ended when paused.
    EXPECT_EQ(ranges(), (std::vector<std::string>{"", "bytes=" + std::to_string(at_pause) + "-"}));
    // Resuming writes the record back with paused false.
    EXPECT_EQ(read_file(dir("ember-trail") / "download.json"), record_of(b, false));
}

// A download host that goes silent without hanging up: the silence lasts until
// the service stops, so whatever ends the wait, the server did not.
TEST_F(DownloadTest, ASilentServerNeverHoldsTheJob) {
    const std::uint64_t before = 300'001;  // inside world.dat, off any chunk boundary
    Build b = build("ember-trail");
    struct Case {
        const char* name;
        bool before_head;      // silent before answering at all
        bool cancel;           // else pause, then resume
        std::string expected;  // "ok" or "code: message"
    };
    const Case cases[] = {
        {"pause inside the body, then resume", false, false, "ok"},
        {"pause before the answer, then resume", true, false, "ok"},
        {"cancel inside the body", false, true, "cancelled: Download cancelled."},
        {"cancel before the answer", true, true, "cancelled: Download cancelled."},
    };
    // Each case starts with no folder, no request log and a fresh event recorder, and arms a
    // one-time stall on the service.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir("ember-trail"));
        games().clear_downloads();
        t->events = std::make_shared<testing::RecordingEvents>();
        core().platform.events = t->events;
        ArchiveFault silent;
        // stall_head keeps the service silent before any response; stall_after goes silent after
        // the given number of body bytes. kept is what should then sit on disk: 0 or 300,001.
        if (c.before_head)
            silent.stall_head = true;
        else
            silent.stall_after = before;
        silent.times = 1;
        games().set_fault("ember-trail", silent);
        const std::uint64_t kept = c.before_head ? 0 : before;

        InstallJob job;
        std::string outcome;
        // outcome_of turns the run into "ok" or "code: message", which is kept for the checks
        // after run.get().
        auto run = std::async(std::launch::async, [&] {
            outcome = outcome_of([&] { download_archive(core(), "ember-trail", b, job); });
        });
        // The server has sent all it will send, and the launcher has it on disk.
        ASSERT_TRUE(eventually([&] {
            // The error_code overload of file_size returns -1 for a missing file instead of
            // throwing, so with kept 0 this also waits until build.zip exists.
            auto d = games().downloads();
            std::error_code ec;
            return !d.empty() && d[0].sent == kept && fs::file_size(dir("ember-trail") / "build.zip", ec) == kept;
        }));
        // A cancel must end the run even though the service never hangs up; continue skips the
        // pause and resume checks.
        if (c.cancel) {
            job.cancelled = true;
            job.notifier.notify();
            run.get();
            EXPECT_EQ(outcome, c.expected);
            continue;
        }
        job.paused = true;
        job.notifier.notify();
        ASSERT_TRUE(eventually([&] { return !progress().empty() && progress().back()["phase"] == "paused"; }));
        // While paused, the progress event, the record and the file all agree on kept.
        EXPECT_EQ(progress().back()["downloaded"], kept);
        EXPECT_EQ(read_file(dir("ember-trail") / "download.json"), record_of(b, true));
        EXPECT_EQ(fs::file_size(dir("ember-trail") / "build.zip"), kept);

        job.paused = false;
        job.notifier.notify();
        run.get();
        EXPECT_EQ(outcome, c.expected);
        EXPECT_TRUE(read_file(dir("ember-trail") / "build.zip") == bytes("ember-trail"));
        // After a silence before the answer, kept is 0, so the resumed request has no Range and
        // the log reads {"", ""}.
        const std::string resumed = kept ? "bytes=" + std::to_string(kept) + "-" : "";
        EXPECT_EQ(ranges(), (std::vector<std::string>{"", resumed}));
    }
}

// With the stall limit shortened for tests, silence after 300,001 bytes fails the run as a network
// error. The bytes and the record are kept, and the next run asks for "bytes=300001-".
TEST_F(DownloadTest, ASilentServerEndsTheRunAtTheStallLimitAndTheNextRunResumes) {
    core().config.stall_timeout = testing::kTestStallLimit;
    const std::uint64_t before = 300'001;
    ArchiveFault silent;
    silent.stall_after = before;
    silent.times = 1;
    games().set_fault("ember-trail", silent);
    Build b = build("ember-trail");
    InstallJob first;
    EXPECT_EQ(outcome_of([&] { download_archive(core(), "ember-trail", b, first); }),
              "network: Can't reach Orvane. Check your internet connection and try again.");
    EXPECT_EQ(fs::file_size(dir("ember-trail") / "build.zip"), before);
    EXPECT_EQ(read_file(dir("ember-trail") / "download.json"), record_of(b));

    InstallJob second;
    auto got = download_archive(core(), "ember-trail", b, second);
    EXPECT_TRUE(read_file(got.path) == bytes("ember-trail"));
    EXPECT_EQ(ranges(), (std::vector<std::string>{"", "bytes=300001-"}));
}

// A cap on the size of the files this process writes, standing in for a disk
// that fills up: the write that crosses it fails with EFBIG (the signal that
// would otherwise end the process is ignored meanwhile).
class FileSizeCap {
public:
    // SIGXFSZ is ignored before the limit is lowered, so no write can kill the process in between.
    // Only the soft limit (rlim_cur) changes; the hard limit stays as it was.
    explicit FileSizeCap(rlim_t bytes) {
        old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &old_);
        rlimit capped = old_;
        capped.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &capped);
    }
    // The old limit comes back before the old handler, so no write can cross the cap while SIGXFSZ
    // has its default action again.
    ~FileSizeCap() {
        ::setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, old_handler_);
    }

private:
    rlimit old_{};
    void (*old_handler_)(int) = SIG_DFL;
};

// The cap lets the first run write exactly 300,001 bytes before its write fails. The error comes
// out as an io error carrying the system text for EFBIG. The second run, outside the cap, resumes
// from that size.
TEST_F(DownloadTest, AFailedWriteIsAnIoErrorAndTheNextRunResumesFromTheBytesOnDisk) {
    // Inside world.dat, and not on a chunk boundary.
    const std::uint64_t cap = 300'001;
    Build b = build("ember-trail");
    {
        // Scoped to this block, so the second run writes without the cap.
        FileSizeCap full(cap);
        InstallJob job;
        EXPECT_EQ(outcome_of([&] { download_archive(core(), "ember-trail", b, job); }),
                  "io: A file operation failed: File too large");
    }
    EXPECT_EQ(fs::file_size(dir("ember-trail") / "build.zip"), cap);
    EXPECT_EQ(read_file(dir("ember-trail") / "download.json"), record_of(b)) << "kept for the next attempt";

    InstallJob second;
    auto got = download_archive(core(), "ember-trail", b, second);
    EXPECT_TRUE(read_file(got.path) == bytes("ember-trail")) << "the resumed archive differs";
    EXPECT_EQ(ranges(), (std::vector<std::string>{"", "bytes=" + std::to_string(cap) + "-"}));
}

// A record left paused brings the run up paused before any request. It first reports 1,000 of the
// full size, sets job.paused, and waits on the notifier until the cancel's notify ends the run.
TEST_F(DownloadTest, ARecordLeftPausedComesUpPausedAndCancelEndsTheWait) {
    const std::string all = bytes("ember-trail");
    Build b = build("ember-trail");
    leave_partial("ember-trail", all.substr(0, 1000), record_of(b, true));
    InstallJob job;
    // The real notifier wait: cancel must end it through the notify.
    auto run = std::async(std::launch::async, [&] { return download_archive(core(), "ember-trail", b, job); });
    ASSERT_TRUE(eventually([&] { return !progress().empty(); }));
    EXPECT_EQ(progress().front(), (Json{{"slug", "ember-trail"},
                                        {"phase", "paused"},
                                        {"downloaded", 1000},
                                        {"total", all.size()},
                                        {"bytes_per_second", 0}}));
    EXPECT_TRUE(job.paused);
    job.cancelled = true;
    job.notifier.notify();
    EXPECT_EQ(outcome_of([&] { run.get(); }), "cancelled: Download cancelled.");
    EXPECT_TRUE(games().downloads().empty()) << "a paused job sends nothing";
}

// The service answers the range request with 200 and the whole archive. The run drops the 5,000
// junk-free bytes it had and keeps the new body, all within the single request.
TEST_F(DownloadTest, ARangeAnsweredWithTheWholeArchiveStartsAgainInTheSameRun) {
    const std::string all = bytes("ember-trail");
    Build b = build("ember-trail");
    leave_partial("ember-trail", all.substr(0, 5000), record_of(b));
    ArchiveFault f;
    f.ignore_range = true;
    games().set_fault("ember-trail", f);
    InstallJob job;
    auto got = download_archive(core(), "ember-trail", b, job);
    EXPECT_TRUE(read_file(got.path) == all);
    ASSERT_EQ(games().downloads().size(), 1u);
    EXPECT_EQ(games().downloads()[0].status, 200);
}

// In both cases the first request asks from the size on disk and gets 416, and the run starts over
// with a request that has no Range. In the first case the fault forces the 416. In the second the
// archive is already complete but its size is unknown, so the request asks from its full length,
// which the service refuses.
TEST_F(DownloadTest, A416StartsAgainFromNothing) {
    struct Case {
        const char* name;
        std::string slug;
        bool with_size;
        std::size_t on_disk;  // bytes left by the earlier run; SIZE_MAX: all of them
        bool forced;          // the server refuses a range it could serve
    };
    for (const Case& c : {Case{"shorter than size", "ember-trail", true, 4096, true},
                          Case{"complete, but the size is unknown", "tiny-orbit", false, SIZE_MAX, false}}) {
        SCOPED_TRACE(c.name);
        games().clear_downloads();
        const std::string all = bytes(c.slug);
        // SIZE_MAX is clamped to the archive's length, so kept is the full size in the second
        // case.
        const std::size_t kept = std::min(c.on_disk, all.size());
        Build b = build(c.slug, c.with_size);
        leave_partial(c.slug, all.substr(0, kept), record_of(b));
        if (c.forced) {
            ArchiveFault f;
            f.status = 416;
            f.times = 1;
            games().set_fault(c.slug, f);
        }
        InstallJob job;
        auto got = download_archive(core(), c.slug, b, job);
        EXPECT_TRUE(read_file(got.path) == all);
        EXPECT_EQ(ranges(), (std::vector<std::string>{"bytes=" + std::to_string(kept) + "-", ""}));
    }
}

// Each case signs in again first, since an earlier case may have signed out. 401 and 403 end the
// session, removing the token and profile.json; 429, 503 and 404 only fail. In every case
// download.json stays for a later attempt.
TEST_F(DownloadTest, RefusedDownloadsSignOutOrFail) {
    struct Case {
        const char* name;
        std::optional<int> status;  // none: the session really is gone
        std::string expected;
        bool signs_out;
    };
    const std::vector<Case> cases = {
        {"401 from a revoked session", std::nullopt,
         "session_expired: Your session has expired. Please sign in again.", true},
        {"403", 403, "session_expired: Your session has expired. Please sign in again.", true},
        {"429", 429, "rate_limited: Too many downloads. Please try again in a while.", false},
        {"503", 503, "download_failed: The download failed (error 503).", false},
        {"404", 404, "download_failed: The download failed (error 404).", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        store_token(core(), token);
        // Saved so that a sign-out shows up as profile.json disappearing.
        save_profile(core(), Profile{1001, "demo", {}, {}, {}}, true);
        if (c.status) {
            ArchiveFault f;
            f.status = *c.status;
            games().set_fault("tiny-orbit", f);
        } else {
            state().revoke(token);
        }
        InstallJob job;
        EXPECT_EQ(outcome_of([&] { download_archive(core(), "tiny-orbit", build("tiny-orbit"), job); }), c.expected);
        EXPECT_EQ(signed_in(), !c.signs_out);
        EXPECT_EQ(fs::exists(t->data_dir() / "profile.json"), !c.signs_out);
        EXPECT_TRUE(fs::exists(dir("tiny-orbit") / "download.json")) << "kept for the next attempt";
        games().clear_faults();
        // The session opened here replaces token, so the next case's store_token stores a valid
        // one.
        token = state().open_session();
    }
}

// The service sends 8 MiB past the stated size. The run must fail as soon as it passes the size,
// and the file staying under size plus 1 MiB shows it did not read the whole body.
TEST_F(DownloadTest, MoreBytesThanTheSizeFailAsTheyArrive) {
    ArchiveFault f;
    f.extra_bytes = 8 * 1024 * 1024;
    games().set_fault("tiny-orbit", f);
    Build b = build("tiny-orbit");
    InstallJob job;
    EXPECT_EQ(outcome_of([&] { download_archive(core(), "tiny-orbit", b, job); }),
              "corrupted: The download was damaged. Please try again.");
    // Stopped at the first chunk past the size, long before the body's end.
    EXPECT_LT(fs::file_size(dir("tiny-orbit") / "build.zip"), *b.size + 1024 * 1024);
}

TEST_F(DownloadTest, ChecksSizeAndHashAsTheBuildStatesThem) {
    const auto a = info("tiny-orbit");
    std::string upper = a.sha256;
    // The same hash in upper case; the check compares hashes without regard to case.
    for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    std::string wrong = a.sha256;
    // Flips the first hex digit between '0' and '1', so wrong always differs from the real hash.
    wrong[0] = wrong[0] == '0' ? '1' : '0';
    struct Case {
        const char* name;
        std::optional<std::uint64_t> size;
        std::optional<std::string> sha256;
        std::string expected;
    };
    const std::string damaged = "corrupted: The download was damaged. Please try again.";
    const std::vector<Case> cases = {
        {"upper-case hash", a.size, upper, "ok"},
        {"hash with a trailing line break", a.size, a.sha256 + "\n", "ok"},
        {"hash padded with blanks", a.size, "  " + a.sha256 + " \t", "ok"},
        {"no hash, size only", a.size, std::nullopt, "ok"},
        {"another hash", a.size, wrong, damaged},
        {"a truncated hash", a.size, a.sha256.substr(0, 63), damaged},
        {"a larger size than sent", a.size + 1, a.sha256, damaged},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty folder, so no case reuses the archive a previous case
        // completed.
        fs::remove_all(dir("tiny-orbit"));
        Build b{"1.0", a.path, c.size, c.sha256, a.executable};
        InstallJob job;
        EXPECT_EQ(outcome_of([&] { download_archive(core(), "tiny-orbit", b, job); }), c.expected);
    }
}

// For each bad or mismatched record, 7,000 junk bytes sit beside it. The run must ignore both,
// send one request without a Range, and write a fresh matching record.
TEST_F(DownloadTest, AnyRecordThatDoesNotMatchMeansStartAgain) {
    Build b = build("ember-trail");
    std::string paused_as_text = record_of(b);
    // The record holds no other false, so this turns only the paused flag into the text "no".
    paused_as_text.replace(paused_as_text.find("false"), 5, "\"no\"");
    const std::vector<std::pair<const char*, std::string>> records = {
        {"not JSON", "{\"version\":"},
        {"empty object", "{}"},
        {"no paused", R"({"version":"1.0","sha256":null,"size":null})"},
        {"paused is text", paused_as_text},
        {"another version", record_of(Build{"0.9", b.download_url, b.size, b.sha256, b.executable})},
        {"another size", record_of(Build{b.version, b.download_url, *b.size + 1, b.sha256, b.executable})},
        {"a byte-order mark", "\xEF\xBB\xBF" + record_of(b)},
    };
    for (const auto& [name, record] : records) {
        SCOPED_TRACE(name);
        games().clear_downloads();
        // Junk on disk: resuming from it would fail the hash.
        leave_partial("ember-trail", std::string(7000, 'j'), record);
        InstallJob job;
        auto got = download_archive(core(), "ember-trail", b, job);
        // The full stated size, not 7,000 plus the rest, shows the junk was discarded.
        EXPECT_EQ(got.size, b.size);
        EXPECT_EQ(ranges(), std::vector<std::string>{""});
        EXPECT_EQ(read_file(dir("ember-trail") / "download.json"), record_of(b));
    }
}

// A second dev service on another port serves the same bytes as a fault response. A signed-out
// launcher downloads from it without an Authorization header. The same build on the website's own
// origin fails as signed_out before any request.
TEST_F(DownloadTest, TheTokenStaysOnTheWebsitesOrigin) {
    // Another host (another port is another origin) serving the same archive.
    devservice::DevService mirror{quick_service()};
    mirror.start();
    devservice::Fault serve;
    serve.status = 200;
    serve.body = bytes("tiny-orbit");
    serve.content_type = "application/zip";
    mirror.state().set_fault("/downloads/tiny-orbit/1.0.zip", serve);
    // The mirror wants no session; even a signed-out launcher may download from it.
    clear_session(core());

    Build b = build("tiny-orbit");
    b.download_url = mirror.url() + "/downloads/tiny-orbit/1.0.zip";
    InstallJob job;
    auto got = download_archive(core(), "tiny-orbit", b, job);
    EXPECT_TRUE(read_file(got.path) == bytes("tiny-orbit"));
    auto requests = mirror.state().requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].headers.count("Authorization"), 0u);

    // On the website itself a signed-out launcher stops before any request.
    fs::remove_all(dir("tiny-orbit"));
    EXPECT_EQ(outcome_of([&] { download_archive(core(), "tiny-orbit", build("tiny-orbit"), job); }),
              "signed_out: Sign in to continue.");
    EXPECT_TRUE(games().downloads().empty());
}

TEST_F(DownloadTest, AMisconfiguredURLIsABadBuild) {
    Build b = build("tiny-orbit");
    // The unclosed IPv6 bracket makes the URL unparsable, which is reported as a misconfigured
    // build, not as a network error.
    b.download_url = "http://[::1";
    InstallJob job;
    EXPECT_EQ(outcome_of([&] { download_archive(core(), "tiny-orbit", b, job); }),
              "bad_build: This build is misconfigured on Orvane.");
}

// The archive route answers ranges itself; these are the answers the engine
// and the file-by-file update rely on.
TEST_F(DownloadTest, TheServiceAnswersRangesAsHttpSays) {
    const auto a = info("ember-trail");
    const std::string all = read_file(a.file);
    const std::string S = std::to_string(a.size);
    struct Case {
        std::string range;
        long status;
        std::string content_range;
        std::string body;
    };
    const std::vector<Case> cases = {
        {"", 200, "", all},
        {"bytes=0-9", 206, "bytes 0-9/" + S, all.substr(0, 10)},
        {"bytes=100-", 206, "bytes 100-" + std::to_string(a.size - 1) + "/" + S, all.substr(100)},
        {"bytes=-5", 206, "bytes " + std::to_string(a.size - 5) + "-" + std::to_string(a.size - 1) + "/" + S,
         all.substr(a.size - 5)},
        {"bytes=10-99999999", 206, "bytes 10-" + std::to_string(a.size - 1) + "/" + S, all.substr(10)},
        {"bytes=" + S + "-", 416, "bytes */" + S, ""},
        {"bytes=-0", 416, "bytes */" + S, ""},
        {"bytes=0-1,5-6", 200, "", all},  // several ranges: the whole archive, as a server may
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.range);
        http::Request r;
        r.url = service.url() + a.path;
        r.bearer = token;
        if (!c.range.empty()) r.headers.emplace_back("Range", c.range);
        auto res = http::send(r, http::Settings{});
        std::string body = res.read_all();
        EXPECT_EQ(res.status(), c.status);
        EXPECT_EQ(res.header("Content-Range").value_or(""), c.content_range);
        // A 416 body is not checked.
        if (c.status != 416) {
            EXPECT_TRUE(body == c.body) << "body of " << body.size() << " bytes";
        }
    }
    // Without a bearer token the archive route answers 401.
    http::Request anonymous;
    anonymous.url = service.url() + a.path;
    auto res = http::send(anonymous, http::Settings{});
    res.read_all();
    EXPECT_EQ(res.status(), 401);
}

// The window keeps about 4 s of samples, always at least the two newest, and reports 0 until they
// span 200 ms. Tracing "old samples drop out": at 5,000 ms the 0 ms sample is gone, giving
// 1,000,000 bytes over 4 s = 250,000. At 5,500 ms the 1,000 ms sample is gone too, giving
// 1,000,000 over 0.5 s = 2,000,000.
TEST(SpeedWindow, RateOverTheLastSeconds) {
    using namespace std::chrono_literals;
    // A fixed time point, so every step lands at an exact offset from it.
    const auto t0 = std::chrono::steady_clock::time_point{} + 1h;
    struct Step {
        std::chrono::milliseconds at;
        std::uint64_t downloaded;
        std::uint64_t expected;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    const std::vector<Case> cases = {
        {"a lone sample says nothing", {{0ms, 0, 0}}},
        {"under 200 ms says nothing", {{0ms, 0, 0}, {199ms, 50'000, 0}}},
        {"bytes over the span", {{0ms, 0, 0}, {500ms, 1'000'000, 2'000'000}}},
        // After 4 s the first samples go: the rate follows the recent past.
        {"old samples drop out",
         {{0ms, 0, 0}, {1000ms, 1'000'000, 1'000'000}, {5000ms, 2'000'000, 250'000}, {5500ms, 3'000'000, 2'000'000}}},
        {"the two newest stay however old", {{0ms, 0, 0}, {10000ms, 1'000'000, 100'000}}},
        {"a count that went back is 0", {{0ms, 5000, 0}, {1000ms, 100, 0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SpeedWindow w;
        for (const auto& s : c.steps) EXPECT_EQ(w.sample(t0 + s.at, s.downloaded), s.expected) << s.at.count();
    }
    SpeedWindow w;
    w.sample(t0, 0);
    w.clear();
    EXPECT_EQ(w.sample(t0 + 1s, 1000), 0u) << "a cleared window starts over";
}

// Due at once, then only when 200 ms have passed since the last due answer. After 200 ms is due,
// 399 ms is only 199 ms later, so it is not due.
TEST(ProgressPacer, FirstAtOnceThenEvery200ms) {
    using namespace std::chrono_literals;
    const auto t0 = std::chrono::steady_clock::time_point{} + 1h;
    ProgressPacer p(t0);
    EXPECT_TRUE(p.due(t0));
    EXPECT_FALSE(p.due(t0 + 199ms));
    EXPECT_TRUE(p.due(t0 + 200ms));
    EXPECT_FALSE(p.due(t0 + 399ms));
    EXPECT_TRUE(p.due(t0 + 1s));
}

}  // namespace
}  // namespace orvane
