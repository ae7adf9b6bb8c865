#pragma once
// Waiting for the disk. A build counts as installed only once its files are
// on the disk, not just in the system's write cache: the registry and the
// manifest are written after this wait, so that a power cut never leaves a
// registry that names a build whose files were lost.
#include <filesystem>

namespace orvane {

// Returns once everything written to the file system that holds `folder` has
// reached the disk: one wait for the whole file system, however many files
// were written. Throws io_error when the system reports that a write failed.
void flush_file_system(const std::filesystem::path& folder);

}  // namespace orvane
