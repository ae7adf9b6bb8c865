// The game shelf's bookkeeping: listing, which build is offered, the download
// switches and the record of what downloads did.
#include <algorithm>
#include <cstdlib>
#include <random>
#include <stdexcept>

#include "devservice/games_catalogue.h"
#include "devservice/routes.h"

namespace orvane::devservice {

namespace fs = std::filesystem;

// create_directory returns false when the name already exists, so a clash with an old folder just
// draws another random suffix, up to 100 tries.
Catalogue::Catalogue(fs::path folder) : folder_(std::move(folder)) {
    if (folder_.empty()) {
        std::random_device rd;
        for (int attempt = 0; attempt < 100 && folder_.empty(); ++attempt) {
            auto p = fs::temp_directory_path() / ("orvane-devservice-" + std::to_string(rd()));
            if (fs::create_directory(p)) folder_ = p;
        }
        if (folder_.empty()) throw std::runtime_error("cannot make a folder for the game archives");
        // Only a folder made here is owned, and only an owned folder is deleted later.
        own_folder_ = true;
    } else {
        fs::create_directories(folder_);
    }
    // A constructor that throws gets no destructor call, so the owned folder is removed here
    // before rethrowing; a folder the caller named is left alone.
    try {
        generate();
    } catch (...) {
        if (own_folder_) {
            std::error_code ec;
            fs::remove_all(folder_, ec);
        }
        throw;
    }
}

// Removal errors are swallowed through the error_code overload.
Catalogue::~Catalogue() {
    if (own_folder_) {
        std::error_code ec;
        fs::remove_all(folder_, ec);
    }
}

Json Catalogue::listing(const std::string& platform, const std::string& base) const {
    std::lock_guard lock(mu_);
    Json games = Json::array();
    for (const auto& g : games_) {
        Json build = nullptr;
        // The generated builds run on Linux; other platforms see the games
        // listed but not yet installable.
        if (platform == "linux" && g.offered) {
            // at() relies on offered always naming a key of builds; offer() and add_archive() only
            // set versions that are present.
            const ArchiveInfo& a = g.builds.at(*g.offered);
            build = Json{{"version", a.version},
                         {"download_url", g.relative_url ? a.path : base + a.path},
                         {"size", g.with_size ? Json(a.size) : Json(nullptr)},
                         {"sha256", g.with_size ? Json(a.sha256) : Json(nullptr)},
                         {"executable", a.executable}};
            // Example: tiny-orbit has with_size false, so its build carries version, download_url
            // and executable only.
            if (!g.with_size) {
                // Absent rather than null: both mean none, and the reader must take either.
                build.erase("size");
                build.erase("sha256");
            }
        }
        // platforms is ["linux"] whenever the game has any build, even if none is offered;
        // quiet-harbor, with no builds, gets [] and a null build.
        Json j{{"slug", g.slug},
               {"name", g.name},
               {"tagline", g.tagline},
               {"description", g.description},
               {"cover_url", g.artwork ? Json(base + "/art/" + g.slug + "/cover.svg") : Json(nullptr)},
               {"hero_url", g.artwork ? Json(base + "/art/" + g.slug + "/hero.svg") : Json(nullptr)},
               {"page_url", "/games/" + g.slug},
               {"age_rating", g.age_rating},
               {"platforms", g.builds.empty() ? Json::array() : Json::array({"linux"})},
               {"build", build}};
        games.push_back(std::move(j));
    }
    return Json{{"success", true}, {"games", games}};
}

void Catalogue::set_base(std::string base) {
    std::lock_guard lock(mu_);
    base_ = std::move(base);
}

std::string Catalogue::base() const {
    std::lock_guard lock(mu_);
    return base_;
}

// Copies, so callers may use them after the lock is released.
std::vector<ArchiveInfo> Catalogue::archives() const {
    std::lock_guard lock(mu_);
    std::vector<ArchiveInfo> out;
    for (const auto& g : games_)
        for (const auto& [v, a] : g.builds) out.push_back(a);
    return out;
}

std::optional<ArchiveInfo> Catalogue::archive(const std::string& slug, const std::string& version) const {
    std::lock_guard lock(mu_);
    for (const auto& g : games_) {
        if (g.slug != slug) continue;
        auto it = g.builds.find(version);
        if (it != g.builds.end()) return it->second;
    }
    return std::nullopt;
}

std::optional<ArchiveInfo> Catalogue::offered(const std::string& slug) const {
    std::lock_guard lock(mu_);
    for (const auto& g : games_)
        if (g.slug == slug && g.offered) return g.builds.at(*g.offered);
    return std::nullopt;
}

// Games without the version are skipped, not failed; true if at least one game changed. Example:
// offer("1.1") with no slug changes every game that has 1.1 and passes over quiet-harbor.
bool Catalogue::offer(const std::string& version, const std::optional<std::string>& slug) {
    std::lock_guard lock(mu_);
    bool any = false;
    for (auto& g : games_) {
        if (slug && g.slug != *slug) continue;
        if (!g.builds.count(version)) continue;
        g.offered = version;
        any = true;
    }
    return any;
}

ArchiveInfo Catalogue::add_archive(const std::string& slug, const std::string& version, const fs::path& file,
                                   const std::string& executable) {
    ArchiveInfo a;
    a.slug = slug;
    a.version = version;
    a.path = "/downloads/" + slug + "/" + version + ".zip";
    a.file = fs::absolute(file);
    // file_size and sha256_of_file throw before the lock is taken, so a missing or unreadable file
    // leaves the catalogue unchanged.
    a.size = fs::file_size(a.file);
    a.sha256 = sha256_of_file(a.file);  // outside the lock: a large file takes a while
    a.executable = executable;
    std::lock_guard lock(mu_);
    Game* game = nullptr;
    // If several games share the slug, the last one found gets the build.
    for (auto& g : games_)
        if (g.slug == slug) game = &g;
    if (!game) {
        // A new game keeps the defaults with_size and artwork on, but relative_url is off, so its
        // download_url is base plus path.
        Game g;
        g.slug = slug;
        g.name = slug;
        g.tagline = "Added by hand.";
        g.description = "An archive served from " + a.file.filename().string() + ".";
        g.age_rating = "all";
        g.hue = "280";
        g.relative_url = false;
        games_.push_back(std::move(g));
        game = &games_.back();
    }
    // The same version added again replaces the earlier archive.
    game->builds[version] = a;
    game->offered = version;
    return a;
}

void Catalogue::set_fault(const std::string& slug, ArchiveFault fault) {
    std::lock_guard lock(mu_);
    faults_[slug] = fault;
}

void Catalogue::clear_faults() {
    std::lock_guard lock(mu_);
    faults_.clear();
}

std::optional<ArchiveFault> Catalogue::take_fault(const std::string& slug, const std::string& range) {
    std::lock_guard lock(mu_);
    auto it = faults_.find(slug);
    if (it == faults_.end()) return std::nullopt;
    // "bytes=N-": the rest of the archive. A span or a suffix is a read.
    const bool to_the_end = range.empty() || (range.ends_with('-') && range.find(',') == std::string::npos &&
                                              range.find("=-") == std::string::npos);
    // A request that the filter skips returns before the count below, so it uses up none of times.
    if (it->second.downloads_only && !to_the_end) return std::nullopt;
    if (it->second.reads_only && to_the_end) return std::nullopt;
    // The copy is taken before the decrement, so times 1 returns a fault that still shows 1 and
    // then erases the switch.
    ArchiveFault f = it->second;
    if (it->second.times > 0 && --it->second.times == 0) faults_.erase(it);
    return f;
}

// The id is the record's index in downloads_, which only grows, so it stays usable after
// clear_downloads.
std::size_t Catalogue::begin_download(DownloadRecord record) {
    std::lock_guard lock(mu_);
    downloads_.push_back(std::move(record));
    changed_.notify_all();
    return downloads_.size() - 1;
}

// Unknown ids are ignored; progress does not notify, since wait_finished only counts finished
// records.
void Catalogue::progress_download(std::size_t id, std::uint64_t sent) {
    std::lock_guard lock(mu_);
    if (id < downloads_.size()) downloads_[id].sent = sent;
}

void Catalogue::end_download(std::size_t id, bool complete) {
    std::lock_guard lock(mu_);
    if (id < downloads_.size()) {
        downloads_[id].finished = true;
        downloads_[id].complete = complete;
    }
    changed_.notify_all();
}

std::vector<DownloadRecord> Catalogue::downloads() const {
    std::lock_guard lock(mu_);
    // first_ hides records from before the last clear.
    return std::vector<DownloadRecord>(downloads_.begin() + static_cast<std::ptrdiff_t>(first_), downloads_.end());
}

void Catalogue::clear_downloads() {
    std::lock_guard lock(mu_);
    // Ids handed out stay valid: older records are only hidden.
    first_ = downloads_.size();
}

bool Catalogue::wait_finished(std::size_t count, std::chrono::milliseconds limit) const {
    std::unique_lock lock(mu_);
    // The count is redone on every wake-up over records from first_ on; false means the limit
    // passed first. Example: count 2 with one finished and one still sending keeps waiting.
    return changed_.wait_for(lock, limit, [&] {
        std::size_t n = 0;
        for (std::size_t i = first_; i < downloads_.size(); ++i) n += downloads_[i].finished ? 1 : 0;
        return n >= count;
    });
}

std::optional<std::string> Catalogue::artwork(const std::string& slug, const std::string& kind) const {
    std::string hue;
    bool found = false;
    {
        std::lock_guard lock(mu_);
        for (const auto& g : games_)
            if (g.slug == slug && g.artwork) hue = g.hue, found = true;
    }
    if (!found) return std::nullopt;
    // A hue that is not a number becomes 0 through atoi.
    const int h = std::atoi(hue.c_str());
    // Cover is drawn 600 wide by 800 high and hero 1600 by 600; any other kind gives nothing.
    if (kind == "cover") return draw_artwork(slug + "/cover", h, 600, 800);
    if (kind == "hero") return draw_artwork(slug + "/hero", h, 1600, 600);
    return std::nullopt;
}

bool Catalogue::describe(const std::string& slug, const std::optional<std::string>& name,
                         const std::optional<std::string>& tagline, std::optional<bool> artwork) {
    std::lock_guard lock(mu_);
    // The first game with the slug is changed; true even when no field was given.
    for (auto& g : games_) {
        if (g.slug != slug) continue;
        if (name) g.name = *name;
        if (tagline) g.tagline = *tagline;
        if (artwork) g.artwork = *artwork;
        return true;
    }
    return false;
}

Catalogue& State::games() {
    // Thrown for a State that never got set_games, or got a null pointer.
    if (!games_) throw std::logic_error("the dev service has no game catalogue");
    return *games_;
}

void State::set_games(std::shared_ptr<Catalogue> games) { games_ = std::move(games); }

// Hands out shared ownership, so the catalogue can outlive a State that drops it.
std::shared_ptr<Catalogue> State::shared_games() const { return games_; }

}  // namespace orvane::devservice
