#pragma once
// Link entries on disk. A build's link whose target stays inside the game
// folder (link_stays_inside) is installed as a real symbolic link; any other
// link entry, and every one where paths are Windows paths, is installed as a
// plain file holding its target text. Links are only ever made after every
// file of the build is written, so nothing is written through one.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/system_names.h"

namespace orvane {

// Whether this system installs links as real links at all.
inline constexpr bool kRealLinks = platform::kUnixFiles;

// The target of the link entry at `relative`, whose text was written to the
// plain file `text_file`, when the entry is to be a real link; none when it
// stays a plain file (or the file cannot be read as one).
std::optional<std::string> real_link_target(const std::filesystem::path& text_file, std::string_view relative);

// Makes `path` a link to `target`, in place of whatever stands there (a file,
// a link or a folder with its contents). Throws io_error.
void make_link(const std::filesystem::path& path, const std::string& target);

// Whether `path` holds the link entry at `relative`, of `size` bytes of
// target text with CRC-32 `crc`, in the form the entry is installed in: a
// real link when its target stays inside, else a plain file with that text.
// Reads nothing but the link or a file no larger than kMostLinkTarget.
bool link_in_place(const std::filesystem::path& path, std::string_view relative, std::uint64_t size,
                   std::uint32_t crc);

}  // namespace orvane
