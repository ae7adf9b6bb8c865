#include "games/download.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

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
// Chunks of up to this size off the connection: a gigabyte archive on a fast
// link in 16 KiB pieces costs 65,000 hand-overs between threads. Under a limit a
// chunk waits its own cost (at 10 Mbps 105 ms for a whole one), well inside the
// one second a limit change may take.
constexpr std::size_t kReceiveBuffer = 128 * 1024;
// What a limited transfer hands through the throttle at a time.
constexpr std::size_t kLimitedPiece = 16 * 1024;

UserError bad_build() { return UserError("bad_build", "This build is misconfigured on Orvane."); }
UserError corrupted() { return UserError("corrupted", "The download was damaged. Please try again."); }
UserError errno_error() { return io_error(system_text(std::error_code(errno, std::generic_category()))); }

// build.zip opened for appending. Writes go straight to the file (no buffer of
// our own), so what a crash leaves on disk is a prefix of the body, which the
// next run re-hashes and resumes from.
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

    // Writes every byte of `parts` in order (consumed as it goes).
    void write_all(std::vector<iovec>& parts) {
        std::size_t first = 0;
        while (first < parts.size()) {
            if (parts[first].iov_len == 0) {
                ++first;
                continue;
            }
            const int count = static_cast<int>(std::min<std::size_t>(parts.size() - first, IOV_MAX));
            ssize_t n = ::writev(fd_, parts.data() + first, count);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) throw errno_error();
            if (n == 0) throw io_error("the disk accepted no bytes");
            auto left = static_cast<std::size_t>(n);
            while (left > 0) {
                const std::size_t take = std::min(left, parts[first].iov_len);
                parts[first].iov_base = static_cast<char*>(parts[first].iov_base) + take;
                parts[first].iov_len -= take;
                left -= take;
                if (parts[first].iov_len == 0) ++first;
            }
        }
    }

private:
    int fd_ = -1;
};

// The body's bytes go to disk and into the digest on a thread of their own, so
// the transfer thread only receives and paces: a slow write or the hash never
// holds up the next receive, and on two cores the three overlap. The queue
// between them is bounded, so a disk slower than the network holds the
// transfer back (and, through the client's own bounded queue, the connection)
// instead of piling the body up in memory.
//
// A failure of the worker ends its work; the transfer thread sees it (as the
// UserError the write threw) at its next put() or flush() and the run fails with
// it. What was written stays on disk, and the next run re-hashes the file, so a
// write cut short never leaves an archive and a digest that disagree.
class ArchiveSink {
public:
    // Bytes of chunks handed over and not yet written (memory bound of a transfer).
    static constexpr std::size_t kQueueLimit = 4 * 1024 * 1024;
    // On a fast link the worker is woken once this much is waiting rather than
    // for every chunk, so it runs in long stretches instead of handing the core
    // back and forth with the receiving threads.
    static constexpr std::size_t kWakeAt = 512 * 1024;
    // Chunks gathered into one write.
    static constexpr std::size_t kBatch = 32;

    ArchiveSink(const fs::path& archive, Sha256& digest) : out_(archive), digest_(digest) {
        worker_ = std::thread([this] { run(); });
    }
    // Writes what is still queued (unless the worker failed), then stops.
    ~ArchiveSink() {
        {
            std::lock_guard lock(mu_);
            stopping_ = true;
        }
        work_.notify_one();
        worker_.join();
    }
    ArchiveSink(const ArchiveSink&) = delete;
    ArchiveSink& operator=(const ArchiveSink&) = delete;

    // Queues a chunk; waits while the queue is full. `now`: have the worker
    // start on it at once (the transfer is about to wait, or it is paced and
    // its bytes should reach the disk at the pace they were let through).
    // Throws the worker's failure.
    void put(std::string chunk, bool now) {
        std::unique_lock lock(mu_);
        space_.wait(lock, [&] { return queued_ < kQueueLimit || failure_; });
        if (failure_) std::rethrow_exception(failure_);
        queued_ += chunk.size();
        queue_.push_back(std::move(chunk));
        if (idle_ && (now || queued_ >= kWakeAt)) work_.notify_one();
    }

    // Returns once everything queued is written and hashed. Throws the worker's failure.
    void flush() {
        std::unique_lock lock(mu_);
        if (idle_ && !queue_.empty()) work_.notify_one();
        space_.wait(lock, [&] { return (queue_.empty() && !writing_) || failure_; });
        if (failure_) std::rethrow_exception(failure_);
    }

private:
    void run() {
        std::deque<std::string> batch;
        std::vector<iovec> parts;
        std::unique_lock lock(mu_);
        for (;;) {
            idle_ = true;
            work_.wait(lock, [&] { return !queue_.empty() || stopping_; });
            idle_ = false;
            if (queue_.empty()) return;  // stopping, all written
            const std::size_t n = std::min(queue_.size(), kBatch);
            std::size_t bytes = 0;
            for (std::size_t i = 0; i < n; ++i) {
                bytes += queue_.front().size();
                batch.push_back(std::move(queue_.front()));
                queue_.pop_front();
            }
            writing_ = true;
            lock.unlock();
            std::exception_ptr failure;
            try {
                parts.clear();
                for (const auto& chunk : batch) parts.push_back({const_cast<char*>(chunk.data()), chunk.size()});
                out_.write_all(parts);
                for (const auto& chunk : batch) digest_.update(chunk);
            } catch (...) {
                failure = std::current_exception();
            }
            batch.clear();
            lock.lock();
            writing_ = false;
            queued_ -= bytes;
            if (failure) {
                failure_ = failure;
                queue_.clear();
                queued_ = 0;
            }
            space_.notify_all();
            if (failure_) return;
        }
    }

    AppendFile out_;
    Sha256& digest_;
    std::mutex mu_;
    std::condition_variable work_;   // the worker waits for chunks
    std::condition_variable space_;  // the transfer waits for room or the end of a flush
    std::deque<std::string> queue_;
    std::size_t queued_ = 0;
    bool idle_ = false;
    bool writing_ = false;
    bool stopping_ = false;
    std::exception_ptr failure_;
    std::thread worker_;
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
        request.receive_buffer = kReceiveBuffer;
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

        // Written and hashed behind this thread; `downloaded` counts what was
        // handed over, which is what is on disk once flushed.
        ArchiveSink sink(archive, *digest);
        ProgressPacer pacer(hooks.now());
        bool paused = false;
        for (;;) {
            if (job.cancelled) throw cancelled_error();
            if (job.paused) {
                sink.flush();
                response.reset();  // closes the connection; the rest comes by range after the pause
                paused = true;
                break;
            }
            std::optional<http::Response::Chunk> timed;
            try {
                timed = response->next_timed_chunk();
            } catch (const http::Error& e) {
                sink.flush();  // what did arrive is kept for the next run; a failed disk wins
                throw map_transport_error(e);
            }
            if (!timed) {
                sink.flush();
                break;
            }
            std::string& chunk = timed->bytes;
            // Under a limit a joined chunk goes through the throttle and onto
            // the disk in pieces of the size the connection is read in: a whole
            // chunk is 105 ms of budget at 10 Mbps, and delivered at once it
            // would make the rate uneven within a second.
            const bool limited = core.library.throttle.limit() != 0;
            const std::size_t piece = limited ? kLimitedPiece : chunk.size();
            for (std::size_t offset = 0; offset < chunk.size(); offset += piece) {
                const std::size_t length = std::min(piece, chunk.size() - offset);
                // Booked from when it came off the network, so chunks that queued up
                // while this thread slept follow each other without a gap.
                core.library.throttle.wait(length, timed->arrived);
                downloaded += length;
                // Past the announced size nothing can be intact: not worth a write.
                if (total && downloaded > *total) throw corrupted();
                std::string bytes = length == chunk.size() ? std::move(chunk) : chunk.substr(offset, length);
                sink.put(std::move(bytes), limited || response->buffered() == 0);
                const auto now = hooks.now();
                if (pacer.due(now)) emit(InstallPhase::downloading, downloaded, total, speed.sample(now, downloaded));
            }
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
