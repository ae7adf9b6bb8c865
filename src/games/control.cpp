#include "games/control.h"

#include <mutex>

#include "library/slug.h"

namespace orvane {

namespace {

// ".<slug>.download" with a slug of 1 to 40 valid characters -> the slug.
std::optional<std::string> slug_of_download_folder(const std::string& name) {
    constexpr std::string_view suffix = ".download";
    if (name.size() < 11 || name.size() > 50 || name[0] != '.' || !name.ends_with(suffix)) return std::nullopt;
    std::string slug = name.substr(1, name.size() - 1 - suffix.size());
    if (!is_valid_slug(slug)) return std::nullopt;
    return slug;
}

void set_paused(Core& core, const std::string& slug, bool paused) {
    std::lock_guard lock(core.library.jobs_mu);
    auto it = core.library.jobs.find(slug);
    if (it == core.library.jobs.end()) return;
    it->second->paused = paused;
    it->second->notifier.notify();  // only the notifier's own lock is taken under the table lock
}

}  // namespace

std::map<std::string, PendingDownload> pending_downloads(Core& core) {
    std::map<std::string, PendingDownload> out;
    std::lock_guard lock(core.library.jobs_mu);
    std::filesystem::path games;
    try {
        games = store::games_dir(core.config);
    } catch (const UserError&) {
        return out;
    }
    std::error_code ec;
    std::filesystem::directory_iterator it(games, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        auto slug = slug_of_download_folder(it->path().filename().string());
        if (!slug || core.library.jobs.count(*slug)) continue;
        auto record = read_partial(it->path());
        if (!record) continue;
        std::error_code size_ec;
        auto size = std::filesystem::file_size(it->path() / store::kArchiveName, size_ec);
        out.emplace(*slug, PendingDownload{record->version, size_ec ? 0 : size, record->size, record->paused});
    }
    return out;
}

void pause_game(Core& core, const std::string& slug) { set_paused(core, slug, true); }

void resume_game(Core& core, const std::string& slug) { set_paused(core, slug, false); }

void cancel_game(Core& core, const std::string& slug) {
    // Any other text never becomes a path: nothing on disk is touched for it.
    const bool valid = is_valid_slug(slug);
    std::unique_lock lock(core.library.jobs_mu);
    const auto it = core.library.jobs.find(slug);
    if (it != core.library.jobs.end()) {
        // A running job is only asked: it stops at its next look (in every
        // wait, and before the point of no return) and clears its own
        // folders, which it may still be reading from or moving out of.
        it->second->cancelled = true;
        it->second->notifier.notify();  // only the notifier's own lock is taken under the table lock
        return;
    }
    if (!valid) return;
    // No job: what an interrupted one left is thrown away. Set aside under
    // the lock, so that no job registers while it goes, and deleted after it.
    set_aside(store::download_dir(core.config, slug));
    set_aside(store::patch_dir(core.config, slug));
    lock.unlock();
    remove_set_aside(store::games_dir(core.config));
}

}  // namespace orvane
