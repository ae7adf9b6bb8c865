#pragma once
// Replacing the running launcher with the version on offer: the installer is
// checked before anything touches the disk, downloaded into a fresh folder
// while it is hashed, started only when its size and digest match, and the
// launcher then ends so that the installer can replace it.
#include <chrono>
#include <functional>
#include <string>

#include "base/json.h"
#include "core/core.h"
#include "jobs/jobs.h"

namespace orvane {

// "update-progress" events come at most this often.
inline constexpr std::chrono::milliseconds kUpdateProgressEvery{150};
// How long the launcher waits, once the installer has started, before it asks
// for its own exit.
inline constexpr std::chrono::milliseconds kExitAfter{600};

// Returns null once the exit has been requested. Throws UserError.
Json update_install(Core& core, const JobTiming& timing = JobTiming{.progress_every = kUpdateProgressEvery},
                    std::chrono::milliseconds exit_after = kExitAfter);

}  // namespace orvane
