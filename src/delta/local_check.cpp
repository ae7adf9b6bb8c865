#include "delta/local_check.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "app/crc32.h"
#include "jobs/progress.h"

namespace orvane {

namespace fs = std::filesystem;

namespace {

enum class Verdict { keep, fetch, read };

Verdict judge(const PlannedFile& f, const fs::path& disk_path, const FileSum* known, bool verify) {
    const ArchiveEntry& e = f.entry;
    const bool known_same = known && known->size == e.uncompressed_size && known->crc32 == e.crc32;
    std::error_code ec;
    const fs::file_status own = fs::symlink_status(disk_path, ec);
    if (f.is_symlink()) {
        // A link's content is its target text, so there is nothing to read:
        // it stays only on the old manifest's word.
        if (ec || !fs::is_symlink(own)) return Verdict::fetch;
        return !verify && known_same ? Verdict::keep : Verdict::fetch;
    }
    // A link standing where the build has a file is replaced, never followed: its
    // target could be anything, anywhere. Anything but a regular file (a folder,
    // a pipe that would block the read) is replaced too.
    if (ec || fs::is_symlink(own) || !fs::is_regular_file(own)) return Verdict::fetch;
    const std::uintmax_t size = fs::file_size(disk_path, ec);
    if (ec || size != e.uncompressed_size) return Verdict::fetch;
    if (verify || !known) return Verdict::read;
    return known_same ? Verdict::keep : Verdict::fetch;
}

struct ReadOnlyFile {
    int fd = -1;
    ~ReadOnlyFile() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

std::optional<FileSum> read_file_sum(const fs::path& path, std::span<char> buffer,
                                     const std::function<bool()>& before_read,
                                     const std::function<void(std::size_t)>& after_block) {
    // Plain read() into the caller's buffer: a whole installed game is checked
    // from the page cache, where a stream's extra copy and locking would cost
    // as much as the CRC itself.
    ReadOnlyFile file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW)};
    if (file.fd < 0) return std::nullopt;
    ::posix_fadvise(file.fd, 0, 0, POSIX_FADV_SEQUENTIAL);  // a hint for files not yet cached
    FileSum sum;
    for (;;) {
        if (!before_read()) return std::nullopt;
        const ssize_t n = ::read(file.fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) return sum;
        const auto got = static_cast<std::size_t>(n);
        sum.crc32 = crc32_update(sum.crc32, buffer.data(), got);
        sum.size += got;
        if (after_block) after_block(got);
    }
}

std::vector<std::size_t> check_local_files(const Core& core, const std::vector<PlannedFile>& planned,
                                           const fs::path& install_dir, const std::optional<Manifest>& old_manifest,
                                           bool verify, InstallJob& job, std::string_view slug, const SteadyNow& now,
                                           const JobWait& wait) {
    std::vector<std::size_t> fetch;
    std::vector<std::size_t> candidates;
    for (std::size_t i = 0; i < planned.size(); ++i) {
        const FileSum* known = nullptr;
        if (old_manifest) {
            auto it = old_manifest->files.find(planned[i].path);
            if (it != old_manifest->files.end()) known = &it->second;
        }
        switch (judge(planned[i], install_dir / planned[i].path, known, verify)) {
            case Verdict::keep: break;
            case Verdict::fetch: fetch.push_back(i); break;
            case Verdict::read: candidates.push_back(i); break;
        }
    }

    std::uint64_t total = 0;
    for (std::size_t i : candidates) total += planned[i].entry.uncompressed_size;
    emit_progress(core, slug, InstallPhase::checking, 0, total, 0);
    auto last_event = now() - std::chrono::seconds(1);

    std::uint64_t read_so_far = 0;
    auto buffer = std::make_unique<char[]>(kCheckBlock);
    const std::span<char> block(buffer.get(), kCheckBlock);
    const auto not_cancelled = [&job] {
        if (job.cancelled) throw cancelled_error();
        return true;
    };
    const auto count = [&](std::size_t n) {
        read_so_far += n;
        const auto t = now();
        if (t - last_event >= kCheckProgressEvery) {
            emit_progress(core, slug, InstallPhase::checking, read_so_far, total, 0);
            last_event = t;
        }
    };
    for (std::size_t i : candidates) {
        pause_wait(job, wait);
        const ArchiveEntry& e = planned[i].entry;
        const auto sum = read_file_sum(install_dir / planned[i].path, block, not_cancelled, count);
        // The size is compared again because the file may have changed since
        // its metadata was read.
        if (!sum || *sum != FileSum{e.uncompressed_size, e.crc32}) fetch.push_back(i);
    }
    emit_progress(core, slug, InstallPhase::checking, total, total, 0);

    std::stable_sort(fetch.begin(), fetch.end(), [&](std::size_t a, std::size_t b) {
        return planned[a].entry.local_header_offset < planned[b].entry.local_header_offset;
    });
    return fetch;
}

}  // namespace orvane
