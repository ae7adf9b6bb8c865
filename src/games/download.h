#pragma once
// The download engine: one stage of an install job that fetches a build's
// whole archive into games/.<slug>.download/build.zip and proves it intact.
//
// How the install pipeline calls it, on the job's own thread, after it has
// checked the build's executable and registered the job:
//
//   DownloadedArchive a = download_archive(core, slug, build, job);
//   // a.path holds exactly a.size bytes whose size and SHA-256 match the build
//
// What it does and leaves behind:
//   - resumes when download.json names the same version, sha256 and size and
//     build.zip exists: the bytes on disk are hashed again (1 MiB pieces) and
//     the request asks for the rest with "Range: bytes=<size on disk>-"; any
//     other record (or none, or a damaged one) starts again from nothing;
//   - a stored record that says paused brings the job up paused;
//   - sends the session token only when the archive lies on the website's own
//     origin; a 401 or 403 ends the session locally first;
//   - looks at the job's flags between chunks: pause flushes, closes the
//     connection, writes `paused` into download.json and waits; cancel ends
//     the run with "cancelled";
//   - every chunk first waits on the shared throttle, then is counted and
//     handed to a worker thread that writes and hashes it, so receiving, writing
//     and hashing overlap (at most 4 MiB waits between them; a pause, the end of
//     the body and a cut connection wait until all of it is on disk, and a
//     failed write ends the run with "io"); game-progress "downloading" goes out
//     at most every 200 ms, "paused" and "verifying" at those moments (with
//     what is unpacked so far, when the hooks say);
//   - the folder is never removed here: after success, "cancelled" or
//     "corrupted" the pipeline removes it, after any other failure it stays so
//     that the next run resumes.
//
// Failures (UserError): bad_build, cancelled, session_expired, rate_limited,
// download_failed, corrupted, network, bad_response, io, signed_out, keychain,
// internal (unknown data folder), invalid (a slug that may not become a path).
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "core/core.h"
#include "core/game.h"
#include "core/job.h"
#include "jobs/jobs.h"

namespace orvane {

struct DownloadedArchive {
    std::filesystem::path path;
    std::uint64_t size = 0;
};

// What the engine takes from the outside world besides the network, so tests
// can step through waits and pacing.
struct DownloadHooks {
    // The clock of the progress pacing and the speed window, and how the
    // pause wait sleeps.
    JobTiming timing;
    // Hears how many bytes build.zip holds whenever that changes: first once
    // the run knows whether it resumes (`fresh` false, the bytes kept) or
    // starts from nothing (`fresh` true, 0), then from the writing thread as
    // the body reaches the file, and with 0 when the server's answer makes
    // the run start the same build's file again. May be empty.
    std::function<void(std::uint64_t bytes, bool fresh)> on_disk;
    // Set by a full install, which unpacks the archive within the same
    // progress bar: how many of the archive's bytes are unpacked already,
    // none while nothing is unpacked as it arrives. The "downloading" and
    // "paused" events carry it when there is one, and "verifying" always (0
    // for none), since the install goes on with the unpack from there. Empty:
    // no event carries it.
    std::function<std::optional<std::uint64_t>()> unpacked;
};

// Throws UserError (see above). Emits game-progress for `slug`.
DownloadedArchive download_archive(Core& core, const std::string& slug, const Build& build, InstallJob& job,
                                   const DownloadHooks& hooks = {});

// The bytes of build.zip in the slug's download folder that a download of
// `build` would keep and go on from (its record names the same version,
// sha256 and size); 0 when it would start from nothing. Never throws.
std::uint64_t resumable_bytes(const AppConfig& config, const std::string& slug, const Build& build);

// True when `expected` (a build's sha256, with white space around it allowed
// and letters in either case) names `digest` (lower-case hex).
bool sha256_matches(std::string_view expected, std::string_view digest);

}  // namespace orvane
