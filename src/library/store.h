#pragma once
// Where games live on disk, and the two small files that remember them: the
// install registry installed.json and the record download.json of an
// interrupted download.
//
//   <data>/installed.json                       registry, pretty, replaced by rename
//   <data>/games/<slug>/                        install folder
//   <data>/games/.<slug>.download/              partial download: download.json + build.zip
//   <data>/games/.<slug>.patch/                 staging folder of a file-by-file update
//   <data>/manifests/<slug>.json                manifest of the installed build
//
// Every path helper that takes a slug refuses one that is not a valid slug
// (UserError "invalid", "Unknown game."), so that no other text can ever become
// a path here. Callers with their own rule for bad slugs check is_valid_slug
// first. When the data folder is unknown every helper throws "internal".
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/config.h"
#include "base/json.h"
#include "core/core.h"

namespace orvane {

// One registry entry.
struct InstalledGame {
    std::string version;     // Build.version of the installed build
    std::string executable;  // Build.executable, relative to the install folder
    std::uint64_t size_on_disk = 0;
};

// slug -> entry; key order carries no meaning.
using Registry = std::map<std::string, InstalledGame>;

// download.json: what is being downloaded, so that a later run can tell whether
// the bytes on disk belong to the same build.
struct PartialDownload {
    std::string version;
    std::optional<std::string> sha256;
    std::optional<std::uint64_t> size;
    bool paused = false;  // paused by the user when last written
};

// What downloads_pending reports for one interrupted download.
struct PendingDownload {
    std::string version;
    std::uint64_t downloaded = 0;  // current size of build.zip
    std::optional<std::uint64_t> total;
    bool paused = false;
};

namespace json {
template <>
struct Record<InstalledGame> {
    static constexpr auto fields() {
        return std::tuple{required("version", &InstalledGame::version),
                          required("executable", &InstalledGame::executable),
                          required("size_on_disk", &InstalledGame::size_on_disk)};
    }
};
template <>
struct Record<PartialDownload> {
    static constexpr auto fields() {
        return std::tuple{required("version", &PartialDownload::version), optional("sha256", &PartialDownload::sha256),
                          optional("size", &PartialDownload::size), required("paused", &PartialDownload::paused)};
    }
};
template <>
struct Record<PendingDownload> {
    static constexpr auto fields() {
        return std::tuple{required("version", &PendingDownload::version),
                          required("downloaded", &PendingDownload::downloaded),
                          optional("total", &PendingDownload::total), required("paused", &PendingDownload::paused)};
    }
};
}  // namespace json

namespace store {

inline constexpr const char* kArchiveName = "build.zip";
inline constexpr const char* kRecordName = "download.json";

std::filesystem::path registry_path(const AppConfig& config);
std::filesystem::path games_dir(const AppConfig& config);
std::filesystem::path install_dir(const AppConfig& config, std::string_view slug);
std::filesystem::path download_dir(const AppConfig& config, std::string_view slug);
std::filesystem::path patch_dir(const AppConfig& config, std::string_view slug);
// Where the installed build waits while a full install moves the new one in:
// games/.<slug>.old, gone once the new build is in place and registered.
std::filesystem::path replaced_dir(const AppConfig& config, std::string_view slug);
std::filesystem::path manifest_path(const AppConfig& config, std::string_view slug);

}  // namespace store

// The registry; empty when installed.json does not exist. A file that cannot be
// read throws io_error, one that is damaged data_error: a damaged registry is
// reported, never replaced by a guess.
Registry read_registry(const AppConfig& config);

// Replaces installed.json with `registry`: written whole to installed.json.tmp
// (a leftover from a crash is overwritten), then renamed over the old file, so a
// reader sees the old registry or the new one and a failed rename keeps the old.
// Throws UserError.
void write_registry(const AppConfig& config, const Registry& registry);

// The only way to change the registry: read, apply `change`, write, all under
// Library::registry_mu, so that concurrent installs and uninstalls never lose
// each other's entries. A read failure is thrown before `change` runs and
// nothing is written; an exception from `change` also writes nothing. Returns
// the registry as written.
Registry update_registry(Core& core, const std::function<void(Registry&)>& change);

// Folders a command removes while it holds the job table's lock are only
// renamed there (quick), to ".removing-..." beside them, a name no job, listing
// or pending download reads; what may be gigabytes is deleted after the lock
// is let go, so that the window's immediate commands never wait on it.
// set_aside moves `folder` when it exists; remove_set_aside deletes every
// such folder in `games` (those an earlier run left too). Neither throws:
// a folder that cannot be renamed is removed in place.
void set_aside(const std::filesystem::path& folder);
void remove_set_aside(const std::filesystem::path& games);

// The record in `download_dir`, or none when it is missing, unreadable or
// damaged (a damaged record only means "start again"). Never throws.
std::optional<PartialDownload> read_partial(const std::filesystem::path& download_dir);

// Writes download.json (compact) directly into `download_dir`, which must
// exist. Throws io_error.
void write_partial(const std::filesystem::path& download_dir, const PartialDownload& record);

}  // namespace orvane
