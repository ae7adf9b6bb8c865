#pragma once
// The end of every job that changes a game's folder, the full install's and
// the file-by-file update's alike, in its one order, the order a crash at any
// point relies on:
//
//   1. wait until the game is not running from its folder (the job's flags
//      still end the wait: a cancel here leaves the installed build as it was);
//   2. the point of no return: the new files go in place;
//   3. what is not needed any more goes (the pages of a removed archive are
//      then dropped, not written out);
//   4. the folder is flushed to the disk;
//   5. the manifest, then the registry: they speak of the new files only once
//      those are on the disk, so a crash before them sends the next run to
//      repair the folder, never to trust a folder that is not there;
//   6. the rest of the cleanup.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "core/core.h"
#include "delta/manifest.h"
#include "core/job.h"
#include "jobs/jobs.h"
#include "library/store.h"

namespace orvane {

struct CommitSteps {
    std::function<void()> announce;      // after the wait (the "installing" event)
    // Step 2; throws to fail the job. Empty when nothing on disk changes: the
    // records are then written alone, with no wait for the game.
    std::function<void()> put_in_place;
    // Whether step 1 waits for the game: not when only the files' modes
    // change, which a running game does not notice.
    bool wait_for_game = true;
    std::function<void()> drop;          // step 3; may be empty
    std::function<void()> clean_up;      // step 6; may be empty
};

// Commits `game` of `slug` with `manifest` into `install` (whose build takes
// `bytes`, for the wait's progress). The wait's return is the job's point of
// no return (game_wait). Throws what the steps throw, and io_error.
void commit_build(Core& core, const std::string& slug, InstallJob& job, const std::filesystem::path& install,
                  std::uint64_t bytes, const JobWait& wait, const Manifest& manifest, const InstalledGame& game,
                  const CommitSteps& steps);

// What a full install killed between moving the old build aside and putting
// the new one in place left: with no game folder the old build goes back;
// with the new one in place the old one is not needed any more. Run by every
// job on a game before it looks at the folder. Throws io_error.
void recover_replacement(Core& core, const std::string& slug);

}  // namespace orvane
