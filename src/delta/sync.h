#pragma once
// The sync run: brings an installed game's files into line with a build by
// downloading only the archive entries whose installed copy differs.
//
//   setup      the build's executable and URL are checked, the token is read
//              for an archive on the website's own origin, the staging folder
//              games/.<slug>.patch is created
//   planning   the archive's directory by ranged reads, the planned files, the
//              executable check, the old manifest, the local check -> fetch list
//   download   staged files left by an earlier run are reused when their size
//              and CRC-32 match; the rest is requested in groups (entries less
//              than 256 KiB apart share one request) and streamed through each
//              entry's local header into the staging folder. A pause drops the
//              request; the next request starts at the interrupted entry.
//   commit     once no process runs from the game folder: staged files are
//              moved into place, files the new build lacks are deleted
//   finishing  manifest, registry entry, staging and partial-download folders
//
// The install pipeline runs it in update mode for an installed game and falls
// back to a full download on "delta_unsupported"; game_verify runs it in verify
// mode. Both register the job before and remove it after; cleaning up after a
// failure is theirs too (staged files survive a failed run so that the next one
// continues where it stopped).
#include <cstdint>
#include <string>

#include "core/core.h"
#include "core/game.h"
#include "core/job.h"
#include "delta/local_check.h"
#include "jobs/jobs.h"
#include "library/store.h"

namespace orvane {

enum class SyncMode {
    update,  // files the old manifest vouches for are trusted without reading them
    verify,  // every present file of the right size is read and CRC-checked
};

struct SyncOutcome {
    InstalledGame game;          // the registry entry as written
    std::uint64_t checked = 0;   // planned files of the build
    std::uint64_t repaired = 0;  // files downloaded again
};

// Neighbouring entries closer than this share one request.
inline constexpr std::uint64_t kGroupGap = 256 * 1024;
// Runs the whole sync for `slug` towards `build` under `job` (registered by the
// caller). Emits game-progress events: "checking", "downloading", "paused",
// "waiting_for_game", "installing". Throws UserError; the codes are
//   bad_build, signed_out, keychain               setup
//   delta_unsupported                             the build cannot be had file by file
//   session_expired                               a 401/403 (the session is cleared first)
//   rate_limited, download_failed, network,
//   bad_response                                  the server or the connection
//   corrupted                                     a downloaded entry does not match
//   cancelled, io, and the data folder's errors
SyncOutcome sync_run(Core& core, const std::string& slug, const Build& build, InstallJob& job, SyncMode mode,
                     const JobTiming& timing = {});

}  // namespace orvane
