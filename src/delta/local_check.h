#pragma once
// The local check: which planned files must be fetched because the copy on disk
// is missing, different or cannot be trusted without reading it.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/core.h"
#include "core/job.h"
#include "delta/manifest.h"
#include "delta/plan.h"
#include "jobs/jobs.h"

namespace orvane {

// Files are read and CRC-checked in blocks of this size.
inline constexpr std::size_t kCheckBlock = 1 << 20;
// Size and CRC-32 of the file at `path`, read block by block through `buffer`
// (a link at `path` is not followed). `before_read` runs before every read and
// may throw; returning false stops the reading. `after_block` hears each
// block's length. None when the file cannot be opened or read, or when stopped.
std::optional<FileSum> read_file_sum(const std::filesystem::path& path, std::span<char> buffer,
                                     const std::function<bool()>& before_read,
                                     const std::function<void(std::size_t)>& after_block = {});

// What the local check found: indices into `planned`.
struct LocalCheck {
    std::vector<std::size_t> fetch;  // missing or different, sorted by local header offset
    std::vector<std::size_t> mend;   // right but for their execute bit (Unix only)
};

// Checks every planned file against the game folder `install_dir`.
//
// Update mode (verify false) trusts a file whose size on disk is right and whose
// old-manifest values equal the build's, without reading it; verify mode reads
// every present file of the right size. A link entry is judged by its target
// text in the form it is installed in (library/links.h), in both modes. Where
// files have an execute bit, one that differs from what the build wants for it
// (wants_execute, `program` being the build's executable) puts a file that is
// otherwise right on the mend list. Only cancellation ends the check early
// (cancelled_error()); any other local problem just puts the file on the fetch
// list. "checking" events are paced and the pause wait sleeps by `timing`.
LocalCheck check_local_files(const Core& core, const std::vector<PlannedFile>& planned,
                             const std::filesystem::path& install_dir, const std::optional<Manifest>& old_manifest,
                             bool verify, InstallJob& job, std::string_view slug, std::string_view program,
                             const JobTiming& timing = {});

}  // namespace orvane
