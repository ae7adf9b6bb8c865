/*
 * Turns byte counts into interface text and checks that a job's bytes plus a reserve fit in the
 * free space of the disk that will hold a folder. require_space asks free_space, which walks up to
 * the nearest existing parent and asks the platform. When the sum exceeds that figure it throws
 * the error no_space_error builds; an unknown free figure lets the job go on.
 */
#include "jobs/space.h"

#include <cstdio>
#include <limits>

#include "platform/file_system.h"

namespace orvane {

namespace fs = std::filesystem;

std::string disk_size_text(std::uint64_t bytes) {
    static constexpr const char* kUnits[] = {"B", "KB", "MB", "GB", "TB"};
    if (bytes < 1024) return std::to_string(bytes) + " B";
    double value = static_cast<double>(bytes);
    std::size_t unit = 0;
    // Divides by 1024 until the value is below 1024 or the unit is TB. For example, 13314398618
    // bytes gives 12.4 GB; past TB the number simply grows.
    while (value >= 1024 && unit + 1 < std::size(kUnits)) {
        value /= 1024;
        ++unit;
    }
    char text[48];
    std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
    return text;
}

std::optional<std::uint64_t> free_space(const fs::path& folder) {
    // The games folder may not exist before the first install: its disk is
    // the disk of the first parent that does.
    fs::path at = folder;
    std::error_code ec;
    while (!fs::exists(at, ec)) {
        // A path with no relative part is a root or empty. If even that does not exist, there is
        // no disk to ask.
        if (!at.has_relative_path()) return std::nullopt;
        at = at.parent_path();
    }
    try {
        return platform::space_available(at);
    } catch (const platform::FileError&) {
        return std::nullopt;
    }
}

UserError no_space_error(std::uint64_t needed, std::uint64_t free) {
    return UserError(ErrorCode::no_space,
                     "Not enough disk space: " + disk_size_text(needed) + " needed, " + disk_size_text(free) + " free.");
}

void require_space(const fs::path& folder, std::uint64_t bytes, std::uint64_t keep_free) {
    const auto free = free_space(folder);
    if (!free) return;
    // The sum saturates at the largest uint64 instead of wrapping, so a huge `bytes` plus
    // `keep_free` can never come out small and pass the check.
    const std::uint64_t room = std::numeric_limits<std::uint64_t>::max() - keep_free;
    const std::uint64_t needed = bytes > room ? std::numeric_limits<std::uint64_t>::max() : bytes + keep_free;
    if (needed > *free) throw no_space_error(needed, *free);
}

}  // namespace orvane
