#include "delta/verify.h"

#include "delta/commit.h"
#include "delta/sync.h"
#include "jobs/jobs.h"
#include "library/store.h"

namespace orvane {

VerifyResult verify_game(Core& core, const std::string& slug) {
    // The catalogue holds valid slugs only, so no other text gets further.
    const auto build = catalogue_build(core.library, slug);
    if (!build) throw UserError(ErrorCode::not_available, "This game isn't available for your computer right now.");
    if (!read_registry(core.config).count(slug)) throw UserError(ErrorCode::not_installed);

    auto registration = JobRegistration::acquire(core.library, slug);
    if (!registration) throw UserError(ErrorCode::busy, "Wait for the download to finish.");
    InstallJob& job = registration->job();
    SyncOutcome outcome;
    try {
        // A full install cut short while replacing the folder is mended first.
        recover_replacement(core, slug);
        outcome = sync_run(core, slug, *build, job, SyncMode::verify);
    } catch (const UserError& e) {
        // Before the point of no return a cancel ends the job, whatever the
        // stage it reached failed with, and the installed build is as it was.
        if (!job.applying && (job.cancelled || e.code() == ErrorCode::cancelled)) {
            // Removed while the job still holds the slug, so that an install
            // started right after cannot lose its staging folder to this.
            std::error_code ignored;
            std::filesystem::remove_all(store::patch_dir(core.config, slug), ignored);
            throw cancelled_error();
        }
        if (e.code() == ErrorCode::delta_unsupported)
            throw UserError(ErrorCode::verify_unavailable);
        throw;
    }
    return {outcome.checked, outcome.repaired};
}

}  // namespace orvane
