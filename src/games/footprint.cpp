#include "games/footprint.h"

#include <optional>

#include "auth/session.h"
#include "base/url.h"
#include "delta/range.h"
#include "games/catalogue.h"
#include "games/download.h"
#include "jobs/jobs.h"
#include "jobs/progress.h"
#include "jobs/space.h"
#include "games/stream_unpack.h"
#include "library/store.h"

namespace orvane {

namespace fs = std::filesystem;

namespace {

// The directory `fetch` reads, with the archive's size when the server told it.
std::vector<ArchiveEntry> read_directory(const RangeFetcher& fetch, std::uint64_t& total) {
    return read_archive_directory([&](const transfer::Range& range) {
        RangeBody body = fetch(range);
        if (body.total) total = *body.total;
        return body;
    });
}

// Sizes are the server's word: a sum past 64 bits is a damaged build, never
// a small number that passes the space check.
std::uint64_t sum(std::uint64_t a, std::uint64_t b) {
    std::uint64_t out = 0;
    if (__builtin_add_overflow(a, b, &out)) throw UserError(ErrorCode::bad_build);
    return out;
}

// The bytes of the files in `folder` and below, links not followed; 0 when
// there is no such folder.
std::uint64_t files_bytes(const fs::path& folder) {
    std::uint64_t n = 0;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code size_ec;
        if (fs::is_regular_file(it->symlink_status(size_ec))) {
            const std::uint64_t size = it->file_size(size_ec);
            if (!size_ec) n = sum(n, size);
        }
    }
    return n;
}

std::uint64_t unpacked_size(const std::vector<ArchiveEntry>& entries) {
    std::uint64_t n = 0;
    for (const ArchiveEntry& e : entries) n = sum(n, e.uncompressed_size);
    return n;
}

}  // namespace

BuildFootprint read_footprint(const RangeFetcher& fetch) {
    BuildFootprint out;
    out.on_disk = unpacked_size(read_directory(fetch, out.download));
    return out;
}

std::optional<std::vector<ArchiveEntry>> check_space_for_archive(Core& core, const std::string& slug,
                                                                 const Build& build, InstallJob& job) {
    const std::uint64_t kept = resumable_bytes(core.config, slug, build);
    std::vector<ArchiveEntry> entries;
    std::uint64_t total = 0;
    try {
        if (build.size && kept == *build.size) {
            const fs::path archive = store::download_dir(core.config, slug) / store::kArchiveName;
            entries = read_directory(file_range_fetcher(archive, kept), total);
        } else {
            auto url = resolve_website_url(core.config.website, build.download_url);
            if (!url) return std::nullopt;  // the download reports the build as misconfigured
            emit_progress(core, slug, InstallPhase::checking, 0, std::nullopt, 0);
            const transfer::Source source(core.config, std::move(*url), transfer_session(core));
            const http::Interrupt interrupt = job_interrupt(job);
            entries = read_directory(
                [&](const transfer::Range& range) {
                    auto body = fetch_range(source, range, interrupt);
                    // Paused or cancelled while the server answers: the flags
                    // below tell which.
                    if (!body) throw cancelled_error();
                    return std::move(*body);
                },
                total);
        }
    } catch (const UserError& e) {
        if (job.cancelled) throw cancelled_error();
        if (e.code() == ErrorCode::session_expired || e.code() == ErrorCode::signed_out || e.code() == ErrorCode::keychain) throw;
        return std::nullopt;
    }
    if (job.cancelled) throw cancelled_error();
    const std::uint64_t archive = build.size.value_or(total);
    const std::uint64_t to_download = archive > kept ? archive - kept : 0;
    const std::uint64_t unpacked = unpacked_size(entries);
    // What an earlier run of this download unpacked is on the disk already:
    // kept, or removed before the same entries are written again.
    const std::uint64_t there =
        kept ? std::min(unpacked, files_bytes(store::download_dir(core.config, slug) / kUnpackFolderName)) : 0;
    require_space(store::games_dir(core.config), sum(to_download, unpacked - there), core.config.keep_free);
    return entries;
}

BuildFootprint catalogue_footprint(Core& core, const std::string& slug) {
    const auto build = catalogue_build(core.library, slug);
    if (!build) throw UserError(ErrorCode::not_available, "This game isn't available for your computer yet.");
    auto url = resolve_website_url(core.config.website, build->download_url);
    if (!url) throw UserError(ErrorCode::bad_build);
    const transfer::Source source(core.config, std::move(*url), transfer_session(core));
    return read_footprint(http_range_fetcher(source));
}

}  // namespace orvane
