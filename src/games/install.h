#pragma once
// game_install: brings one game to the catalogue's current build. An installed
// game is first updated file by file; a game that is not installed, or whose
// build cannot be had that way, gets the whole archive downloaded, unpacked
// and put in place of the old folder.
//
// The command owns the slug's job from start to end, so pause, resume and
// cancel act on it. Until the old folder is removed the installed game stays
// untouched and playable; the manifest and registry entry are written only
// once the new folder is in place, so an interrupted install is repaired by
// running it again.
#include <string>

#include "base/json.h"
#include "core/core.h"
#include "delta/local_check.h"
#include "jobs/jobs.h"
#include "library/store.h"

namespace orvane {

// Runs the whole command for `slug` and returns the registry entry as written.
// Throws UserError: not_available, busy, the registry's errors, bad_build,
// corrupted, cancelled, io, and every failure of the download engine and of
// the file-by-file update unchanged.
InstalledGame install_game(Core& core, const std::string& slug, const JobTiming& timing = {});

}  // namespace orvane
