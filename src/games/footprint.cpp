#include "games/footprint.h"

#include <fstream>
#include <optional>

#include "auth/session.h"
#include "base/url.h"
#include "delta/range.h"
#include "games/catalogue.h"
#include "games/download.h"
#include "jobs/jobs.h"
#include "jobs/progress.h"
#include "jobs/space.h"
#include "library/store.h"

namespace orvane {

namespace fs = std::filesystem;

namespace {

// Ranges of a complete archive on disk, in the form the directory reader takes.
RangeFetcher file_fetcher(const fs::path& path, std::uint64_t size) {
    return [path, size](const transfer::Range& range) {
        std::uint64_t first = 0, last = size;  // [first, last)
        if (range.kind == transfer::Range::Kind::suffix) {
            first = range.count >= size ? 0 : size - range.count;
        } else {
            first = std::min(range.first, size);
            if (range.kind == transfer::Range::Kind::span) last = std::min(range.last + 1, size);
        }
        std::ifstream in(path, std::ios::binary);
        RangeBody out;
        out.total = size;
        out.body.resize(last > first ? last - first : 0);
        in.seekg(static_cast<std::streamoff>(first));
        if (!in.read(out.body.data(), static_cast<std::streamsize>(out.body.size())))
            throw io_error("the stored archive can't be read");
        return out;
    };
}

}  // namespace

namespace {

// The directory `fetch` reads, with the archive's size when the server told it.
std::vector<ArchiveEntry> read_directory(const RangeFetcher& fetch, std::uint64_t& total) {
    return read_archive_directory([&](const transfer::Range& range) {
        RangeBody body = fetch(range);
        if (body.total) total = *body.total;
        return body;
    });
}

std::uint64_t unpacked_size(const std::vector<ArchiveEntry>& entries) {
    std::uint64_t n = 0;
    for (const ArchiveEntry& e : entries) n += e.uncompressed_size;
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
            entries = read_directory(file_fetcher(archive, kept), total);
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
    require_space(store::games_dir(core.config), to_download + unpacked_size(entries), core.config.keep_free);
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
