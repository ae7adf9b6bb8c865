#pragma once
// The dev service's game shelf: a handful of games with real ZIP builds made
// at start, two builds per game ("1.0" and "1.1", the second changing, adding
// and removing files) of which the listing offers one, artwork drawn by the
// service itself, and per-archive switches that make downloads misbehave.
//
// What is generated (the archives are byte-identical on every start, so a
// download interrupted before a restart of the service can still resume):
//
//   ember-trail   everything under one top folder "Ember Trail/", a __MACOSX/
//                 tree beside it, stored and deflated entries, the program at
//                 bin/ember-trail with mode 0755, a large incompressible
//                 data/world.dat; offered with size and sha256
//   tiny-orbit    the program at the top of the archive; offered WITHOUT size
//                 and sha256, with a download_url relative to the website
//   quiet-harbor  listed without a build
//
// Archives are served at /downloads/<slug>/<version>.zip on the website's own
// origin and need the bearer token of a session the service issued.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace orvane::devservice {

using Json = nlohmann::ordered_json;

// How the next downloads of one game's archives misbehave. Several switches
// may be on at once; `status` wins over all others.
struct ArchiveFault {
    std::optional<int> status;               // answer this (401, 403, 429, 5xx, 416...) and no archive
    bool ignore_range = false;               // answer a range request with 200 and the whole archive
    std::uint64_t rate = 0;                  // bytes per second; 0: as fast as the connection goes
    std::optional<std::uint64_t> cut_after;  // hang up after this many bytes of the body
    // Go silent, the connection left open, after this many bytes of the body
    // (0: right after the head) or, with `stall_head`, before answering at all;
    // silent until the service stops.
    std::optional<std::uint64_t> stall_after;
    bool stall_head = false;
    std::uint64_t extra_bytes = 0;           // send (and announce) this many bytes after the archive
    int times = -1;                          // how many downloads it applies to; -1: until cleared
    // Applies only to downloads to the end of the archive (no Range, or
    // "bytes=N-"); ranged reads of its directory or entries pass untouched and
    // do not count against `times`.
    bool downloads_only = false;
    // Applies only to ranged reads (a span or a suffix), never to downloads
    // to the end.
    bool reads_only = false;
    // Sends the bytes of this file in place of the archive's (the same
    // length): a server whose answers disagree with the build it names.
    std::optional<std::filesystem::path> serve_from;
};

// One archive the service can serve.
struct ArchiveInfo {
    std::string slug;
    std::string version;
    std::string path;  // URL path on the service, "/downloads/<slug>/<version>.zip"
    std::filesystem::path file;
    std::uint64_t size = 0;
    std::string sha256;  // lower-case hex
    std::string executable;
};

// What happened to one download request, for tests that must see a
// connection closed or a range asked for.
struct DownloadRecord {
    std::string slug;
    std::string version;
    std::string range;  // the Range header as sent, empty without one
    int status = 0;
    std::uint64_t sent = 0;  // body bytes handed to the connection
    bool finished = false;   // the answer has ended (completely or not)
    bool complete = false;   // every announced byte went out
};

class Catalogue {
public:
    // Generates the archives into `folder` (created when missing); with an
    // empty folder, into a temporary one removed with the catalogue. Throws
    // std::runtime_error.
    explicit Catalogue(std::filesystem::path folder);
    ~Catalogue();
    Catalogue(const Catalogue&) = delete;
    Catalogue& operator=(const Catalogue&) = delete;

    // The body of a games.php "list" answer for `platform`; relative links are
    // made absolute with `base` where a browser needs them (artwork).
    Json listing(const std::string& platform, const std::string& base) const;
    // The service's own URL once it listens ("http://127.0.0.1:PORT").
    void set_base(std::string base);
    std::string base() const;

    std::vector<ArchiveInfo> archives() const;
    std::optional<ArchiveInfo> archive(const std::string& slug, const std::string& version) const;
    // The archive the listing offers for `slug` now.
    std::optional<ArchiveInfo> offered(const std::string& slug) const;
    // Offers `version` for `slug`, or for every game that has it when no slug
    // is given. False when nothing has that version.
    bool offer(const std::string& version, const std::optional<std::string>& slug = std::nullopt);
    // Adds an archive made elsewhere (benchmarks serve a large build this way)
    // under a new or existing game and offers it. Hashes the file.
    ArchiveInfo add_archive(const std::string& slug, const std::string& version, const std::filesystem::path& file,
                            const std::string& executable);

    // ---- switches ----
    void set_fault(const std::string& slug, ArchiveFault fault);
    void clear_faults();
    // The switch for `slug` for a request with this Range header (empty:
    // none), counted as used when it applies.
    std::optional<ArchiveFault> take_fault(const std::string& slug, const std::string& range);

    // ---- what the downloads did ----
    std::size_t begin_download(DownloadRecord record);
    void progress_download(std::size_t id, std::uint64_t sent);
    void end_download(std::size_t id, bool complete);
    // The downloads since the last clear, oldest first.
    std::vector<DownloadRecord> downloads() const;
    void clear_downloads();
    // Waits until `count` downloads since the last clear have ended or `limit` passed; true when they have.
    bool wait_finished(std::size_t count, std::chrono::milliseconds limit) const;

    // Artwork, drawn here: "cover" or "hero" of a game, as SVG. None for an
    // unknown game or kind, or a game shown without artwork.
    std::optional<std::string> artwork(const std::string& slug, const std::string& kind) const;
    // Changes how a game is listed: its name, its tagline, whether it has
    // artwork. False for an unknown game.
    bool describe(const std::string& slug, const std::optional<std::string>& name,
                  const std::optional<std::string>& tagline, std::optional<bool> artwork);

private:
    struct Game {
        std::string slug, name, tagline, description, age_rating;
        std::string hue;
        bool with_size = true;
        bool relative_url = true;
        bool artwork = true;
        std::map<std::string, ArchiveInfo> builds;  // version -> archive
        std::optional<std::string> offered;
    };

    void generate();

    std::filesystem::path folder_;
    std::string base_;
    bool own_folder_ = false;
    mutable std::mutex mu_;
    mutable std::condition_variable changed_;
    std::vector<Game> games_;
    std::map<std::string, ArchiveFault> faults_;
    std::vector<DownloadRecord> downloads_;  // by id
    std::size_t first_ = 0;                  // ids below were cleared
};

// Writes a ZIP archive with libzip: entries in order; a name ending in "/" is a
// folder. Fixed timestamps, so the same entries give the same bytes.
struct ZipEntry {
    std::string name;
    std::string data;
    bool deflate = false;
    std::uint32_t mode = 0100644;  // Unix st_mode stored with the entry; 0: made on Windows, none stored
};
void write_zip(const std::filesystem::path& path, const std::vector<ZipEntry>& entries);

// A game's artwork as SVG, `w` by `h`, drawn from its slug in its hue.
std::string draw_artwork(const std::string& slug, int hue, int w, int h);

// Lower-case hex SHA-256 of a file. Throws std::runtime_error.
std::string sha256_of_file(const std::filesystem::path& path);

}  // namespace orvane::devservice
