/*
 * Carries out the commit order described in commit.h for every job that changes a game folder. It
 * also undoes what an interrupted full install left behind. commit_build always writes the
 * manifest and then the registry. Before those records, it runs the disk steps only when there is
 * a put_in_place step. recover_replacement settles the aside folder before any job looks at the
 * game.
 */
#include "delta/commit.h"

#include "jobs/game_wait.h"
#include "library/flush.h"
#include "library/store.h"
#include "platform/system_names.h"

namespace orvane {

void commit_build(Core& core, const std::string& slug, InstallJob& job, const std::filesystem::path& install,
                  std::uint64_t bytes, const JobWait& wait, const Manifest& manifest, const InstalledGame& game,
                  const CommitSteps& steps) {
    // With no put_in_place, there is no wait, announce, drop or flush, so only the records are
    // written.
    if (steps.put_in_place) {
        if (steps.wait_for_game) game_wait(core, slug, job, install, bytes, wait);
        if (steps.announce) steps.announce();
        steps.put_in_place();
        if (steps.drop) steps.drop();
        flush_file_system(install);
    }
    save_manifest(core.config, slug, manifest);
    // Sets or replaces this slug's entry and leaves every other game's entry as it was.
    update_registry(core, [&](Registry& registry) { registry[slug] = game; });
    if (steps.clean_up) steps.clean_up();
}

void recover_replacement(Core& core, const std::string& slug) {
    namespace fs = std::filesystem;
    const fs::path aside = store::replaced_dir(core.config, slug);
    std::error_code ec;
    // No old build was set aside, so there is nothing to recover.
    if (!fs::exists(fs::symlink_status(aside, ec))) return;
    const fs::path install = store::install_dir(core.config, slug);
    // The new build is already in place, so the old copy is removed and any error from that
    // removal is ignored.
    if (fs::exists(fs::symlink_status(install, ec))) {
        fs::remove_all(aside, ec);
        return;
    }
    // There is no game folder, so the old build is renamed back into place. A failed rename
    // throws.
    fs::rename(aside, install, ec);
    if (ec) throw io_error(system_text(ec));
}

}  // namespace orvane
