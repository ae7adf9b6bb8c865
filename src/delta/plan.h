#pragma once
// Which files a build installs: the archive's entries turned into safe paths
// relative to the install folder by the one rule of library/archive_path.h.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/user_error.h"
#include "zip/directory.h"
#include "library/archive_path.h"

namespace orvane {

struct PlannedFile {
    std::string path;  // relative, '/'-separated, the root prefix removed
    ArchiveEntry entry;

    bool is_symlink() const { return entry.is_symlink(); }
};

// Whether the build wants the file runnable: its entry, made on Unix, says so,
// or it is the build's program (`program`, by executable_path), which must
// start whatever made the archive. Never a link.
bool wants_execute(const PlannedFile& f, std::string_view program);

// The permission bits a planned file gets: its entry's when the archive was
// made on Unix (the owner always keeps read and write, so that a later update
// can replace it), else the usual ones; the program is runnable in any case.
unsigned wanted_permissions(const PlannedFile& f, std::string_view program);

// The root prefix rule, the filter and the path rule, in archive order: folder
// entries, "__MACOSX/" entries, names the path rule refuses and names outside
// the root prefix are left out; the prefix is removed from the rest.
std::vector<PlannedFile> plan_files(const std::vector<ArchiveEntry>& entries, std::string_view executable);

// For each of `entries`, whether unpacking writes it: the path rule takes its
// name, and so does it without the build's root folder when it lies in that
// ("G/C:x" does not). Unpacking, planning and the manifest so agree on every
// name of the build.
std::vector<bool> unpacked_entries(const std::vector<ArchiveEntry>& entries, std::string_view executable);

// "delta_unsupported", "The program isn't where the build says.".
UserError executable_missing_error();

// Throws executable_missing_error() unless some planned path is the executable
// (read by executable_path) or lies below it.
void check_executable(const std::vector<PlannedFile>& planned, std::string_view executable);

}  // namespace orvane
