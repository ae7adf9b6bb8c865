#include "games/download.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <optional>

#include "api/api.h"
#include "api/http.h"
#include "app/files.h"
#include "app/sha256.h"
#include "app/url.h"
#include "auth/session.h"
#include "games/progress.h"
#include "games/store.h"

namespace orvane {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kRehashPiece = 1024 * 1024;

UserError bad_build() { return UserError("bad_build", "This build is misconfigured on Orvane."); }
UserError corrupted() { return UserError("corrupted", "The download was damaged. Please try again."); }
UserError errno_error() { return io_error(system_text(std::error_code(errno, std::generic_category()))); }

// build.zip opened for appending. Writes go straight to the file (no buffer of
// our own), so what a crash leaves on disk is exactly what was counted, and a
// pause or an interrupted body has nothing left to flush.
class AppendFile {
public:
    explicit AppendFile(const fs::path& path) {
        fd_ = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        if (fd_ < 0) throw errno_error();
    }
    ~AppendFile() {
        if (fd_ >= 0) ::close(fd_);
    }
    AppendFile(const AppendFile&) = delete;
    AppendFile& operator=(const AppendFile&) = delete;

    void write_all(std::string_view bytes) {
        while (!bytes.empty()) {
            ssize_t n = ::write(fd_, bytes.data(), bytes.size());
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) throw errno_error();
            if (n == 0) throw io_error("the disk accepted no bytes");
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
    }

private:
    int fd_ = -1;
};

// Reads the archive on disk back into `digest`; returns its length.
std::uint64_t rehash(const fs::path& path, Sha256& digest) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw errno_error();
    std::string piece(kRehashPiece, '\0');
    std::uint64_t total = 0;
    for (;;) {
        ssize_t n = ::read(fd, piece.data(), piece.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            UserError e = errno_error();
            ::close(fd);
            throw e;
        }
        if (n == 0) break;
        digest.update(std::string_view(piece.data(), static_cast<std::size_t>(n)));
        total += static_cast<std::uint64_t>(n);
    }
    ::close(fd);
    return total;
}

void truncate_archive(const fs::path& path) {
    std::error_code ec;
    fs::resize_file(path, 0, ec);
    if (ec) throw io_error(system_text(ec));
}

bool same_build(const PartialDownload& a, const PartialDownload& b) {
    return a.version == b.version && a.sha256 == b.sha256 && a.size == b.size;
}

// The first byte position of "bytes a-b/c", if the header says one.
std::optional<std::uint64_t> content_range_start(std::string_view v) {
    constexpr std::string_view unit = "bytes ";
    if (v.substr(0, unit.size()) != unit) return std::nullopt;
    v.remove_prefix(unit.size());
    std::uint64_t start = 0;
    auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), start);
    if (ec != std::errc() || p == v.data() + v.size() || *p != '-') return std::nullopt;
    return start;
}

std::string_view trim(std::string_view s) {
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!s.empty() && space(s.front())) s.remove_prefix(1);
    while (!s.empty() && space(s.back())) s.remove_suffix(1);
    return s;
}

}  // namespace

bool sha256_matches(std::string_view expected, std::string_view digest) {
    return same_digest(trim(expected), digest);
}

DownloadedArchive download_archive(Core& core, const std::string& slug, const Build& build, InstallJob& job,
                                   const DownloadHooks& hooks) {
    // ---- preparation ----
    const auto url = resolve_website_url(core.config.website, build.download_url);
    if (!url) throw bad_build();
    const fs::path dir = store::download_dir(core.config, slug);
    const fs::path archive = dir / store::kArchiveName;
    const std::optional<std::uint64_t> total = build.size;
    auto emit = [&](InstallPhase phase, std::uint64_t done, std::optional<std::uint64_t> of, std::uint64_t speed) {
        emit_progress(core, slug, phase, done, of, speed);
    };

    PartialDownload record{build.version, build.sha256, build.size, false};
    std::optional<Sha256> digest;
    digest.emplace();
    std::uint64_t downloaded = 0;

    const auto stored = read_partial(dir);
    std::error_code ec;
    if (stored && fs::is_regular_file(archive, ec) && same_build(*stored, record)) {
        record.paused = stored->paused;
        if (record.paused) job.paused = true;  // a download paused before a restart comes up paused
        downloaded = rehash(archive, *digest);
    } else {
        fs::remove_all(dir, ec);
        create_dirs(dir);
        write_file(archive, "");
    }
    record.paused = job.paused;
    write_partial(dir, record);

    // The token never leaves the website's own origin.
    std::optional<std::string> token;
    if (is_website_url(core.config.website, *url)) token = read_token(core);

    // ---- transfer ----
    SpeedWindow speed;
    for (;;) {
        if (job.paused) {
            record.paused = true;
            write_partial(dir, record);
            emit(InstallPhase::paused, downloaded, total, 0);
            pause_wait(job, hooks.wait);
            record.paused = false;
            write_partial(dir, record);
            speed.clear();
        }
        if (job.cancelled) throw cancelled_error();
        if (total && downloaded >= *total) break;  // all there: no request
        emit(InstallPhase::downloading, downloaded, total, 0);

        http::Request request;
        request.url = *url;
        request.bearer = token;
        if (downloaded > 0) request.headers.emplace_back("Range", "bytes=" + std::to_string(downloaded) + "-");
        // No time limit for the whole exchange: a slow or throttled transfer may
        // take as long as it takes; only connecting is limited.
        std::optional<http::Response> response;
        try {
            response.emplace(http::send(request, http::Settings::from(core.config)));
        } catch (const http::Error& e) {
            throw map_transport_error(e);
        }

        const long status = response->status();
        bool complete = false;
        switch (status) {
            case 206: {
                // A part that starts elsewhere than asked would be appended at
                // the wrong place.
                auto start = response->header("Content-Range");
                if (start) {
                    auto at = content_range_start(*start);
                    if (!at || *at != downloaded)
                        throw map_transport_error(
                            http::Error(http::Error::Kind::decode, "a range answer for the wrong bytes"));
                }
                break;
            }
            case 200:
                if (downloaded > 0) {  // the range was ignored: this is the whole archive
                    truncate_archive(archive);
                    digest.emplace();
                    downloaded = 0;
                }
                break;
            case 416:
                if (total && downloaded == *total) {
                    complete = true;
                    break;
                }
                // Without a range asked for there is nothing to start again from.
                if (downloaded == 0) throw UserError("download_failed", "The download failed (error 416).");
                truncate_archive(archive);
                digest.emplace();
                downloaded = 0;
                continue;
            case 401:
            case 403:
                response.reset();
                clear_session(core);
                throw UserError("session_expired", "Your session has expired. Please sign in again.");
            case 429: throw UserError("rate_limited", "Too many downloads. Please try again in a while.");
            default:
                throw UserError("download_failed", "The download failed (error " + std::to_string(status) + ").");
        }
        if (complete) break;

        AppendFile out(archive);
        ProgressPacer pacer(hooks.now());
        bool paused = false;
        for (;;) {
            if (job.cancelled) throw cancelled_error();
            if (job.paused) {
                response.reset();  // closes the connection; the rest comes by range after the pause
                paused = true;
                break;
            }
            std::optional<http::Response::Chunk> timed;
            try {
                timed = response->next_timed_chunk();
            } catch (const http::Error& e) {
                throw map_transport_error(e);
            }
            if (!timed) break;
            const std::string& chunk = timed->bytes;
            // Booked from when it came off the network, so chunks that queued up
            // while this thread slept follow each other without a gap.
            core.library.throttle.wait(chunk.size(), timed->arrived);
            out.write_all(chunk);
            digest->update(chunk);
            downloaded += chunk.size();
            if (total && downloaded > *total) throw corrupted();
            const auto now = hooks.now();
            if (pacer.due(now)) emit(InstallPhase::downloading, downloaded, total, speed.sample(now, downloaded));
        }
        if (!paused) break;  // the body is complete
    }

    // ---- verification ----
    emit(InstallPhase::verifying, downloaded, downloaded, 0);
    const std::string actual = digest->hex_digest();
    if (total && *total != downloaded) throw corrupted();
    if (build.sha256 && !sha256_matches(*build.sha256, actual)) throw corrupted();
    return {archive, downloaded};
}

}  // namespace orvane
