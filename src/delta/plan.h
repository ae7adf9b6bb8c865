#pragma once
// Which files a build installs: the archive's entries turned into safe paths
// relative to the install folder.
//
// Names come from the service and are read with Windows rules on every
// platform (the product's home), so that a name that would escape the install
// folder there is refused here too.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/user_error.h"
#include "delta/archive.h"

namespace orvane {

struct PlannedFile {
    std::string path;  // relative, '/'-separated, the root prefix removed
    ArchiveEntry entry;

    bool is_symlink() const { return entry.is_symlink(); }
};

// `name` as a relative path of normal components joined by '/', or none when it
// has a drive, UNC or device prefix, a root, a ".." component, "." as its first
// component or no component at all. Both '/' and '\' separate; "." and empty
// components inside are skipped. Names holding a NUL byte are refused as well:
// no file system takes them, and the byte would cut the path short.
std::optional<std::string> normal_relative_path(std::string_view name);

// The root prefix rule, the filter and the path rules, in archive order.
std::vector<PlannedFile> plan_files(const std::vector<ArchiveEntry>& entries, std::string_view executable);

// "delta_unsupported", "The program isn't where the build says.".
UserError executable_missing_error();

// Throws executable_missing_error() unless some planned path is the executable
// (trailing '/' removed) or lies below it.
void check_executable(const std::vector<PlannedFile>& planned, std::string_view executable);

}  // namespace orvane
