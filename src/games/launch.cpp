#include "games/launch.h"

#include <mutex>

#include "base/user_error.h"
#include "jobs/game_wait.h"
#include "library/archive_path.h"
#include "library/slug.h"

namespace orvane {

namespace {

UserError misconfigured() { return UserError(ErrorCode::bad_build, "This game is misconfigured. Try reinstalling it."); }
UserError missing_files() {
    return UserError(ErrorCode::missing_files);
}

// True when `inner` is `outer` itself or lies beneath it, component by component.
bool is_within(const std::filesystem::path& inner, const std::filesystem::path& outer) {
    auto i = inner.begin();
    for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
        if (o->empty()) continue;  // a trailing separator of `outer`
        if (i == inner.end() || *i != *o) return false;
    }
    return true;
}

}  // namespace

InstalledLookup lookup_installed(const AppConfig& config, std::string_view slug) {
    if (!is_valid_slug(slug)) throw UserError(ErrorCode::invalid, "Unknown game.");
    Registry registry = read_registry(config);
    auto it = registry.find(std::string(slug));
    if (it == registry.end()) throw UserError(ErrorCode::not_installed);
    return {it->second, store::install_dir(config, slug)};
}

void launch_game(Core& core, std::string_view slug) {
    const auto installed = lookup_installed(core.config, slug);
    {
        std::lock_guard lock(core.library.jobs_mu);
        auto it = core.library.jobs.find(std::string(slug));
        if (it != core.library.jobs.end() && it->second->applying)
            throw UserError(ErrorCode::busy, "This game is being updated. It will be ready in a moment.");
    }
    if (is_running_from(*core.platform.processes, installed.folder))
        throw UserError(ErrorCode::already_running);

    const auto relative = executable_path(installed.game.executable);
    if (!relative) throw misconfigured();
    const auto program = installed.folder / std::filesystem::path(*relative);
    std::error_code ec;
    if (!std::filesystem::exists(program, ec)) throw missing_files();
    // The name alone cannot leave the folder; a link inside it still could, and we
    // start nothing that lives outside the game's own folder.
    const auto real_program = std::filesystem::canonical(program, ec);
    if (ec) throw missing_files();
    const auto real_folder = std::filesystem::canonical(installed.folder, ec);
    if (ec || !is_within(real_program, real_folder) || real_program == real_folder) throw misconfigured();

    try {
        core.platform.starter->start(program, {}, program.parent_path());
    } catch (const std::exception& e) {
        throw UserError(ErrorCode::launch_failed, std::string("The game couldn't start: ") + e.what());
    }
}

void open_game_folder(Core& core, std::string_view slug) {
    const auto installed = lookup_installed(core.config, slug);
    try {
        core.platform.opener->open_folder(installed.folder);
    } catch (const std::exception& e) {
        throw UserError(ErrorCode::open_failed, e.what());
    }
}

void uninstall_game(Core& core, std::string_view slug) {
    {
        std::lock_guard lock(core.library.jobs_mu);
        if (core.library.jobs.count(std::string(slug))) throw UserError(ErrorCode::busy, "Wait for the installation to finish.");
    }
    const auto installed = lookup_installed(core.config, slug);
    if (is_running_from(*core.platform.processes, installed.folder))
        throw UserError(ErrorCode::game_running);

    std::error_code ec;
    const auto status = std::filesystem::symlink_status(installed.folder, ec);
    if (ec && ec != std::errc::no_such_file_or_directory) throw io_error(system_text(ec));
    if (std::filesystem::exists(status)) {
        std::filesystem::remove_all(installed.folder, ec);
        // The entry and the manifest stay, so the game is still listed and can be
        // uninstalled again once whatever held the files lets go.
        if (ec) throw io_error(system_text(ec));
    }
    std::filesystem::remove(store::manifest_path(core.config, slug), ec);
    // An interrupted download or a staged update of a game the player has
    // removed is not wanted any more; left behind, the interface's automatic
    // resume would install the game again. Under the job table's lock, so that
    // an install that started meanwhile keeps its fresh folders.
    {
        std::lock_guard lock(core.library.jobs_mu);
        if (!core.library.jobs.count(std::string(slug))) {
            set_aside(store::download_dir(core.config, slug));
            set_aside(store::patch_dir(core.config, slug));
            set_aside(store::replaced_dir(core.config, slug));
        }
    }
    remove_set_aside(store::games_dir(core.config));
    update_registry(core, [&](Registry& r) { r.erase(std::string(slug)); });
}

}  // namespace orvane
