#include "jobs/game_wait.h"

#include "jobs/progress.h"

namespace orvane {

void game_wait(Core& core, std::string_view slug, InstallJob& job, const std::filesystem::path& folder,
               std::uint64_t bytes, const JobWait& wait) {
    for (;;) {
        const auto seen = job.notifier.generation();
        // Set before the look, so a launch that checks the mark after this point
        // is refused instead of slipping in behind the check.
        job.applying = true;
        std::error_code ec;
        if (!std::filesystem::exists(folder, ec) || !is_running_from(*core.platform.processes, folder)) {
            // The point of no return: a cancel that came while the game ran,
            // or as it closed, still ends the job with nothing replaced; one
            // that comes after this look is too late, and the job finishes.
            if (job.cancelled) {
                job.applying = false;
                throw cancelled_error();
            }
            return;
        }
        job.applying = false;
        emit_progress(core, slug, InstallPhase::waiting_for_game, bytes, bytes, 0);
        if (job.cancelled) throw cancelled_error();
        wait(job.notifier, seen, kGameRecheck);
    }
}

}  // namespace orvane
