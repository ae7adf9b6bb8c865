#pragma once
// Room on disk for what a job is about to write, looked at before the first
// byte is fetched so that a game that cannot fit fails at once and not an
// hour into its download.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "base/user_error.h"

namespace orvane {

// `bytes` the way the interface writes sizes: B below 1024, else KB, MB, GB or
// TB (steps of 1024) with one decimal ("12.4 GB").
std::string disk_size_text(std::uint64_t bytes);

// Bytes an unprivileged program may still write on the file system that holds
// `folder`, or of its nearest existing parent; none when it cannot be told.
std::optional<std::uint64_t> free_space(const std::filesystem::path& folder);

// "no_space", "Not enough disk space: 12.4 GB needed, 3.1 GB free.".
UserError no_space_error(std::uint64_t needed, std::uint64_t free);

// Throws no_space_error when `bytes` plus `keep_free` do not fit in the free
// space of `folder`'s disk (the figure named as needed includes `keep_free`).
// When the free space cannot be told the job goes on: the writes then report
// a full disk themselves.
void require_space(const std::filesystem::path& folder, std::uint64_t bytes, std::uint64_t keep_free);

}  // namespace orvane
