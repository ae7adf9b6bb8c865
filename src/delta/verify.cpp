#include "delta/verify.h"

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
    SyncOutcome outcome;
    try {
        outcome = sync_run(core, slug, *build, registration->job(), SyncMode::verify);
    } catch (const UserError& e) {
        if (e.code() == ErrorCode::cancelled) {
            // Removed while the job still holds the slug, so that an install
            // started right after cannot lose its staging folder to this.
            std::error_code ignored;
            std::filesystem::remove_all(store::patch_dir(core.config, slug), ignored);
        }
        if (e.code() == ErrorCode::delta_unsupported)
            throw UserError(ErrorCode::verify_unavailable);
        throw;
    }
    return {outcome.checked, outcome.repaired};
}

}  // namespace orvane
