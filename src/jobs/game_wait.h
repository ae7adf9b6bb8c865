#pragma once
// The game wait: holds a job while its game runs.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "core/core.h"
#include "core/job.h"
#include "jobs/jobs.h"
#include "jobs/running_check.h"
#include "platform/processes.h"

namespace orvane {

// A job waiting for its game to close looks again at least this often.
inline constexpr std::chrono::milliseconds kGameRecheck{2000};

// Holds an install or update until no process runs from `folder`, then returns
// with the job's applying mark set (it stays set until the job ends, so that the
// game is not started while its files are replaced). While the game runs the
// mark is clear, "waiting_for_game" is emitted with `bytes` as downloaded and
// total, and the job sleeps on its notifier for up to kGameRecheck. Throws
// cancelled_error() when the job is cancelled while it waits or by the time
// the game has closed.
//
// Its return is the job's one point of no return: with the applying mark set,
// the job replaces the game's files and finishes, cancelled or not, and
// answers with what really happened.
void game_wait(Core& core, std::string_view slug, InstallJob& job, const std::filesystem::path& folder,
               std::uint64_t bytes, const JobWait& wait = notifier_wait);

}  // namespace orvane
