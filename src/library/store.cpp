/*
 * Builds the library's on-disk locations from the data folder and keeps its small records. Each
 * path helper that takes a slug passes it through checked before joining it into a path. The
 * registry is read and rewritten whole, and update_registry chains the two under registry_mu. The
 * partial-download record is written plainly and read leniently. set_aside and remove_set_aside
 * split a removal into a quick rename now and a deletion later.
 */
#include "library/store.h"

#include <atomic>
#include <mutex>
#include <vector>

#include "base/user_error.h"
#include "library/slug.h"
#include "platform/files.h"

namespace orvane {

namespace store {

namespace {

std::string checked(std::string_view slug) {
    // Throws before any path is built, so a slug such as "../x" or "A" never reaches a path join.
    if (!is_valid_slug(slug)) throw UserError(ErrorCode::invalid, "Unknown game.");
    return std::string(slug);
}

}  // namespace

std::filesystem::path registry_path(const AppConfig& config) { return data_dir(config) / "installed.json"; }
std::filesystem::path games_dir(const AppConfig& config) { return data_dir(config) / "games"; }

std::filesystem::path install_dir(const AppConfig& config, std::string_view slug) {
    auto name = checked(slug);
    return games_dir(config) / name;
}
std::filesystem::path download_dir(const AppConfig& config, std::string_view slug) {
    auto name = checked(slug);
    // The leading dot and the suffix keep these names apart from every install folder, since a
    // valid slug has no dot.
    return games_dir(config) / ("." + name + ".download");
}
std::filesystem::path patch_dir(const AppConfig& config, std::string_view slug) {
    auto name = checked(slug);
    return games_dir(config) / ("." + name + ".patch");
}
std::filesystem::path replaced_dir(const AppConfig& config, std::string_view slug) {
    auto name = checked(slug);
    return games_dir(config) / ("." + name + ".old");
}
std::filesystem::path manifest_path(const AppConfig& config, std::string_view slug) {
    auto name = checked(slug);
    return data_dir(config) / "manifests" / (name + ".json");
}

}  // namespace store

Registry read_registry(const AppConfig& config) {
    const auto path = store::registry_path(config);
    std::error_code ec;
    // A missing file, or one whose existence cannot be checked, reads as an empty registry.
    if (!std::filesystem::exists(path, ec) || ec) return {};
    const std::string text = read_file(path, kRegistryMax);
    try {
        return json::read_text<Registry>(text);
    } catch (const json::Error& e) {
        // Malformed JSON becomes data_error rather than an empty registry, so a later write cannot
        // silently drop every entry.
        throw data_error(e.what());
    }
}

void write_registry(const AppConfig& config, const Registry& registry) {
    const auto path = store::registry_path(config);
    create_dirs(path.parent_path());
    std::string text;
    try {
        text = json::pretty(json::write(registry));
    } catch (const json::Error& e) {
        throw data_error(e.what());
    }
    write_file_atomic(path, text);  // through installed.json.tmp
}

Registry update_registry(Core& core, const std::function<void(Registry&)>& change) {
    // The lock spans read, change and write. Without it, two updates could read the same registry,
    // and the later write would drop the earlier change.
    std::lock_guard lock(core.library.registry_mu);
    Registry registry = read_registry(core.config);
    change(registry);
    write_registry(core.config, registry);
    return registry;
}

std::optional<PartialDownload> read_partial(const std::filesystem::path& download_dir) {
    try {
        auto text = read_file_if_exists(download_dir / store::kRecordName, kSmallRecordMax);
        if (!text) return std::nullopt;
        return json::read_text<PartialDownload>(*text);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

void write_partial(const std::filesystem::path& download_dir, const PartialDownload& record) {
    std::string text;
    try {
        text = json::compact(json::write(record));
    } catch (const json::Error& e) {
        // Only a version text that is not UTF-8 can get here; it is a file operation
        // that failed as far as the caller is concerned.
        throw io_error(e.what());
    }
    // Written in place, not through a temporary file and rename. read_partial turns any record it
    // cannot parse into none.
    write_file(download_dir / store::kRecordName, text);
}

namespace {
constexpr std::string_view kSetAside = ".removing-";
}  // namespace

void set_aside(const std::filesystem::path& folder) {
    namespace fs = std::filesystem;
    // A process-wide atomic counter makes each set-aside name unique. So games/x becomes
    // games/.removing-0-x, and a second removal of the same name becomes .removing-1-x.
    static std::atomic<std::uint64_t> next{0};
    std::error_code ec;
    // symlink_status makes a link at `folder` count as present, so the link itself is moved, not
    // what it points at. An error here reads as absent.
    if (!fs::exists(fs::symlink_status(folder, ec))) return;
    const fs::path to = folder.parent_path() / (std::string(kSetAside) + std::to_string(next++) + "-" +
                                                folder.filename().string());
    fs::rename(folder, to, ec);
    // When the rename fails, the folder is deleted where it stands, with errors only recorded in
    // ec.
    if (ec) fs::remove_all(folder, ec);
}

void remove_set_aside(const std::filesystem::path& games) {
    namespace fs = std::filesystem;
    std::error_code ec;
    std::vector<fs::path> found;
    // Paths are collected first and removed after the listing ends, so the folder is not changed
    // while it is being read. An iteration error ends the listing with what was found so far.
    for (fs::directory_iterator it(games, ec), end; !ec && it != end; it.increment(ec))
        if (it->path().filename().string().starts_with(kSetAside)) found.push_back(it->path());
    // Each removal's error is ignored. A folder left behind keeps its prefix and is found again by
    // a later call.
    for (const fs::path& p : found) fs::remove_all(p, ec);
}

}  // namespace orvane
