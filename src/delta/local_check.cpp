#include "delta/local_check.h"

#include <algorithm>
#include <memory>

#include "base/crc32.h"
#include "jobs/progress.h"
#include "library/archive_path.h"
#include "library/links.h"
#include "platform/file_system.h"
#include "platform/system_names.h"

namespace orvane {

namespace fs = std::filesystem;

namespace {

enum class Verdict { keep, fetch, read };

struct Judged {
    Verdict verdict = Verdict::fetch;
    bool mode_wrong = false;  // the file's execute bit is not the one the build wants
};

Judged judge(const PlannedFile& f, const fs::path& disk_path, const FileSum* known, bool verify,
             std::string_view program) {
    const ArchiveEntry& e = f.entry;
    // A link is judged by its target text, which is small and read whole;
    // one too long to be a link on disk is a plain file like any other.
    if (f.is_symlink() && e.uncompressed_size <= kMostLinkTarget)
        return {link_in_place(disk_path, f.path, e.uncompressed_size, e.crc32) ? Verdict::keep : Verdict::fetch};
    std::error_code ec;
    const fs::file_status own = fs::symlink_status(disk_path, ec);
    // A link standing where the build has a file is replaced, never followed: its
    // target could be anything, anywhere. Anything but a regular file (a folder,
    // a pipe that would block the read) is replaced too.
    if (ec || fs::is_symlink(own) || !fs::is_regular_file(own)) return {Verdict::fetch};
    const std::uintmax_t size = fs::file_size(disk_path, ec);
    if (ec || size != e.uncompressed_size) return {Verdict::fetch};
    bool mode_wrong = false;
    if constexpr (platform::kUnixFiles) {
        const bool runnable = (own.permissions() & fs::perms::owner_exec) != fs::perms::none;
        mode_wrong = runnable != wants_execute(f, program);
    }
    if (verify || !known) return {Verdict::read, mode_wrong};
    const bool known_same = known->size == e.uncompressed_size && known->crc32 == e.crc32;
    return {known_same ? Verdict::keep : Verdict::fetch, mode_wrong};
}

}  // namespace

std::optional<FileSum> read_file_sum(const fs::path& path, std::span<char> buffer,
                                     const std::function<bool()>& before_read,
                                     const std::function<void(std::size_t)>& after_block) {
    // Plain reads into the caller's buffer: a whole installed game is checked
    // from the page cache, where a stream's extra copy and locking would cost
    // as much as the CRC itself.
    try {
        platform::File file(path, platform::OpenMode::read, {.no_follow = true, .sequential = true});
        FileSum sum;
        for (;;) {
            if (!before_read()) return std::nullopt;
            const std::size_t got = file.read(buffer.data(), buffer.size());
            if (got == 0) return sum;
            sum.crc32 = crc32_update(sum.crc32, buffer.data(), got);
            sum.size += got;
            if (after_block) after_block(got);
        }
    } catch (const platform::FileError&) {
        return std::nullopt;
    }
}

LocalCheck check_local_files(const Core& core, const std::vector<PlannedFile>& planned, const fs::path& install_dir,
                             const std::optional<Manifest>& old_manifest, bool verify, InstallJob& job,
                             std::string_view slug, std::string_view program, const JobTiming& timing) {
    LocalCheck out;
    std::vector<Judged> judged(planned.size());
    std::vector<std::size_t> candidates;
    for (std::size_t i = 0; i < planned.size(); ++i) {
        const FileSum* known = nullptr;
        if (old_manifest) {
            auto it = old_manifest->files.find(planned[i].path);
            if (it != old_manifest->files.end()) known = &it->second;
        }
        judged[i] = judge(planned[i], install_dir / planned[i].path, known, verify, program);
        switch (judged[i].verdict) {
            case Verdict::keep: break;
            case Verdict::fetch: out.fetch.push_back(i); break;
            case Verdict::read: candidates.push_back(i); break;
        }
    }

    std::uint64_t total = 0;
    for (std::size_t i : candidates) total += planned[i].entry.uncompressed_size;
    emit_progress(core, slug, InstallPhase::checking, 0, total, 0);
    ProgressPacer pacer(timing.now(), timing.progress_every);

    std::uint64_t read_so_far = 0;
    auto buffer = std::make_unique<char[]>(kCheckBlock);
    const std::span<char> block(buffer.get(), kCheckBlock);
    const auto not_cancelled = [&job] {
        if (job.cancelled) throw cancelled_error();
        return true;
    };
    const auto count = [&](std::size_t n) {
        read_so_far += n;
        if (pacer.due(timing.now())) emit_progress(core, slug, InstallPhase::checking, read_so_far, total, 0);
    };
    for (std::size_t i : candidates) {
        pause_wait(job, timing.wait);
        const ArchiveEntry& e = planned[i].entry;
        const auto sum = read_file_sum(install_dir / planned[i].path, block, not_cancelled, count);
        // The size is compared again because the file may have changed since
        // its metadata was read.
        if (!sum || *sum != FileSum{e.uncompressed_size, e.crc32}) {
            out.fetch.push_back(i);
            judged[i].verdict = Verdict::fetch;
        }
    }
    emit_progress(core, slug, InstallPhase::checking, total, total, 0);

    for (std::size_t i = 0; i < planned.size(); ++i)
        if (judged[i].verdict != Verdict::fetch && judged[i].mode_wrong) out.mend.push_back(i);
    std::stable_sort(out.fetch.begin(), out.fetch.end(), [&](std::size_t a, std::size_t b) {
        return planned[a].entry.local_header_offset < planned[b].entry.local_header_offset;
    });
    return out;
}

}  // namespace orvane
