#include "games/download.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "api/api.h"
#include "api/transfer.h"
#include "auth/session.h"
#include "base/sha256.h"
#include "base/text.h"
#include "base/url.h"
#include "jobs/jobs.h"
#include "jobs/progress.h"
#include "library/store.h"
#include "platform/file_system.h"
#include "platform/files.h"

namespace orvane {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kRehashPiece = 1024 * 1024;
// Chunks of up to this size off the connection: a gigabyte archive on a fast
// link in 16 KiB pieces costs 65,000 hand-overs between threads. Under a limit a
// chunk waits its own cost (at 10 Mbps 105 ms for a whole one), well inside the
// one second a limit change may take.
constexpr std::size_t kReceiveBuffer = 128 * 1024;

UserError corrupted() { return UserError(ErrorCode::corrupted, "The download was damaged. Please try again."); }
UserError file_error(const platform::FileError& e) { return io_error(e.what()); }

// build.zip opened for appending. Writes go straight to the file (no buffer of
// our own), so what a crash leaves on disk is a prefix of the body, which the
// next run re-hashes and resumes from.
class AppendFile {
public:
    explicit AppendFile(const fs::path& path) {
        try {
            file_ = platform::File(path, platform::OpenMode::append, {.mode = 0644});
        } catch (const platform::FileError& e) {
            throw file_error(e);
        }
    }

    // Writes every byte of `parts` in order (consumed as it goes).
    void write_all(std::vector<platform::WritePiece>& parts) {
        std::size_t first = 0;
        while (first < parts.size()) {
            if (parts[first].size == 0) {
                ++first;
                continue;
            }
            std::size_t n = 0;
            try {
                n = file_.write_some(std::span(parts).subspan(first));
            } catch (const platform::FileError& e) {
                throw file_error(e);
            }
            if (n == 0) throw io_error("the disk accepted no bytes");
            while (n > 0) {
                const std::size_t take = std::min(n, parts[first].size);
                parts[first].data = static_cast<const char*>(parts[first].data) + take;
                parts[first].size -= take;
                n -= take;
                if (parts[first].size == 0) ++first;
            }
        }
    }

private:
    platform::File file_;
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

    // `on_disk` (may be empty) hears the file's length after every write,
    // starting from `at`.
    ArchiveSink(const fs::path& archive, Sha256& digest, std::uint64_t at,
                const std::function<void(std::uint64_t, bool)>& on_disk)
        : out_(archive), digest_(digest), at_(at), on_disk_(on_disk) {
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
        std::vector<platform::WritePiece> parts;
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
                for (const auto& chunk : batch) parts.push_back({chunk.data(), chunk.size()});
                out_.write_all(parts);
                at_ += bytes;
                if (on_disk_) on_disk_(at_, false);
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
    std::uint64_t at_;  // the file's length
    const std::function<void(std::uint64_t, bool)>& on_disk_;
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
    try {
        platform::File file(path, platform::OpenMode::read);
        std::string piece(kRehashPiece, '\0');
        std::uint64_t total = 0;
        while (const std::size_t n = file.read(piece.data(), piece.size())) {
            digest.update(std::string_view(piece.data(), n));
            total += n;
        }
        return total;
    } catch (const platform::FileError& e) {
        throw file_error(e);
    }
}

void truncate_archive(const fs::path& path) {
    std::error_code ec;
    fs::resize_file(path, 0, ec);
    if (ec) throw io_error(system_text(ec));
}

bool same_build(const PartialDownload& a, const PartialDownload& b) {
    return a.version == b.version && a.sha256 == b.sha256 && a.size == b.size;
}

}  // namespace

bool sha256_matches(std::string_view expected, std::string_view digest) {
    return same_digest(trim(expected), digest);
}

namespace {

// One run of the engine, in its stages: prepare (resume or start afresh),
// transfer (requests until the archive is whole, pauses in between), verify.
class ArchiveRun {
public:
    ArchiveRun(Core& core, const std::string& slug, const Build& build, InstallJob& job, const DownloadHooks& hooks)
        : core_(core),
          slug_(slug),
          build_(build),
          job_(job),
          hooks_(hooks),
          interrupt_(job_interrupt(job)),
          meter_(hooks.timing.now, hooks.timing.progress_every, [this](std::uint64_t done, std::uint64_t speed) {
              emit(InstallPhase::downloading, done, speed);
          }) {}

    DownloadedArchive run() {
        prepare();
        transfer();
        return verify();
    }

private:
    // "downloading" and "paused": with what is unpacked of the archive, when
    // entries are unpacked as it arrives; never more than is there.
    void emit(InstallPhase phase, std::uint64_t done, std::uint64_t speed = 0) {
        std::optional<std::uint64_t> unpacked;
        if (hooks_.unpacked) unpacked = hooks_.unpacked();
        if (unpacked) unpacked = std::min(*unpacked, done);
        emit_progress(core_, slug_, phase, done, build_.size, speed, unpacked);
    }

    void prepare() {
        auto url = resolve_website_url(core_.config.website, build_.download_url);
        if (!url) throw UserError(ErrorCode::bad_build);
        dir_ = store::download_dir(core_.config, slug_);
        archive_ = dir_ / store::kArchiveName;
        record_ = PartialDownload{build_.version, build_.sha256, build_.size, false};

        const auto stored = read_partial(dir_);
        digest_.emplace();
        std::error_code ec;
        std::uint64_t on_disk = 0;
        if (stored && fs::is_regular_file(archive_, ec) && same_build(*stored, record_)) {
            // A download paused before a restart comes up paused.
            if (stored->paused) job_.paused = true;
            // What is there can be used while it is hashed again.
            if (hooks_.on_disk) {
                const std::uint64_t size = fs::file_size(archive_, ec);
                hooks_.on_disk(ec ? 0 : size, false);
            }
            on_disk = rehash(archive_, *digest_);
        } else {
            fs::remove_all(dir_, ec);
            create_dirs(dir_);
            write_file(archive_, "");
            if (hooks_.on_disk) hooks_.on_disk(0, true);
        }
        meter_.restart(on_disk);
        record_.paused = job_.paused;
        write_partial(dir_, record_);
        // The token is read now for the website's own origin (a signed-out
        // launcher stops here) and never sent anywhere else.
        source_.emplace(core_.config, std::move(*url), transfer_session(core_));
    }

    void transfer() {
        for (;;) {
            if (job_.paused) wait_out_pause();
            if (job_.cancelled) throw cancelled_error();
            if (build_.size && meter_.done() >= *build_.size) return;  // all there: no request
            if (fetch_rest()) return;
        }
    }

    void wait_out_pause() {
        record_.paused = true;
        write_partial(dir_, record_);
        emit(InstallPhase::paused, meter_.done());
        pause_wait(job_, hooks_.timing.wait);
        record_.paused = false;
        write_partial(dir_, record_);
        meter_.restart(meter_.done());
    }

    void start_from_nothing() {
        truncate_archive(archive_);
        if (hooks_.on_disk) hooks_.on_disk(0, false);
        digest_.emplace();
        meter_.restart(0);
    }

    // One request for what is missing. True once the archive is whole; false
    // after a pause, a cancel or a restart from nothing (the loop decides).
    bool fetch_rest() {
        const std::uint64_t have = meter_.done();
        emit(InstallPhase::downloading, have);
        std::optional<transfer::Range> range;
        if (have > 0) range = transfer::Range::from(have);
        auto stream = transfer::Stream::open(*source_, range, interrupt_, kReceiveBuffer);
        if (!stream) return false;
        switch (stream->answer()) {
            case transfer::Answer::part: break;
            case transfer::Answer::whole:
                if (have > 0) start_from_nothing();  // the range was ignored: this is the whole archive
                break;
            case transfer::Answer::unsatisfiable:
                if (build_.size && have == *build_.size) return true;
                start_from_nothing();  // the next request asks for everything
                return false;
            case transfer::Answer::other_part:
                // Appended, it would land in the wrong place.
                throw map_transport_error(http::Error(http::Error::Kind::decode, "a part of other bytes than asked"));
        }
        return receive(*stream);
    }

    // Written and hashed behind this thread; the meter counts what was handed
    // over, which is what is on disk once flushed.
    bool receive(transfer::Stream& stream) {
        ArchiveSink sink(archive_, *digest_, meter_.done(), hooks_.on_disk);
        meter_.report_next();
        const auto total = build_.size;
        auto deliver = [&](std::string&& piece, bool urgent) {
            // Past the announced size nothing can be intact: not worth a write.
            if (total && meter_.done() + piece.size() > *total) throw corrupted();
            sink.put(std::move(piece), urgent);
            return true;
        };
        transfer::Pumped pumped;
        try {
            pumped = transfer::pump(stream, &core_.library.throttle, meter_, interrupt_, deliver);
        } catch (const UserError&) {
            sink.flush();  // what did arrive is kept for the next run; a failed disk wins
            throw;
        }
        sink.flush();
        return pumped == transfer::Pumped::complete;
    }

    DownloadedArchive verify() {
        const std::uint64_t downloaded = meter_.done();
        // In a full install the bar stays as the download left it: full, with
        // what is unpacked inside.
        std::optional<std::uint64_t> unpacked;
        if (hooks_.unpacked) unpacked = std::min(hooks_.unpacked().value_or(0), downloaded);
        emit_progress(core_, slug_, InstallPhase::verifying, downloaded, downloaded, 0, unpacked);
        const std::string actual = digest_->hex_digest();
        if (build_.size && *build_.size != downloaded) throw corrupted();
        if (build_.sha256 && !sha256_matches(*build_.sha256, actual)) throw corrupted();
        return {archive_, downloaded};
    }

    Core& core_;
    const std::string& slug_;
    const Build& build_;
    InstallJob& job_;
    const DownloadHooks& hooks_;
    const http::Interrupt interrupt_;
    Meter meter_;  // its count is the bytes in the archive file
    fs::path dir_, archive_;
    PartialDownload record_;
    std::optional<Sha256> digest_;  // over exactly the bytes in the archive file
    std::optional<transfer::Source> source_;
};

}  // namespace

DownloadedArchive download_archive(Core& core, const std::string& slug, const Build& build, InstallJob& job,
                                   const DownloadHooks& hooks) {
    return ArchiveRun(core, slug, build, job, hooks).run();
}

std::uint64_t resumable_bytes(const AppConfig& config, const std::string& slug, const Build& build) {
    try {
        const fs::path dir = store::download_dir(config, slug);
        const auto stored = read_partial(dir);
        if (!stored || !same_build(*stored, PartialDownload{build.version, build.sha256, build.size, false})) return 0;
        std::error_code ec;
        const auto size = fs::file_size(dir / store::kArchiveName, ec);
        return ec ? 0 : size;
    } catch (const UserError&) {
        return 0;
    }
}

}  // namespace orvane
