#pragma once
// Which files a build installs: the archive's entries turned into safe paths
// relative to the install folder by the one rule of library/archive_path.h.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/user_error.h"
#include "delta/archive.h"
#include "library/archive_path.h"

namespace orvane {

struct PlannedFile {
    std::string path;  // relative, '/'-separated, the root prefix removed
    ArchiveEntry entry;

    bool is_symlink() const { return entry.is_symlink(); }
};

// The root prefix rule, the filter and the path rule, in archive order: folder
// entries, "__MACOSX/" entries, names the path rule refuses and names outside
// the root prefix are left out; the prefix is removed from the rest.
std::vector<PlannedFile> plan_files(const std::vector<ArchiveEntry>& entries, std::string_view executable);

// "delta_unsupported", "The program isn't where the build says.".
UserError executable_missing_error();

// Throws executable_missing_error() unless some planned path is the executable
// (read by executable_path) or lies below it.
void check_executable(const std::vector<PlannedFile>& planned, std::string_view executable);

}  // namespace orvane
