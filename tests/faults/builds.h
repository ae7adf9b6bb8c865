#pragma once
// The game the fault tests break installs of, and how a folder is compared with
// a build.
//
// "long-road" has two builds of about 3 MiB and 640 files under one top
// folder, so that a transfer slowed by the dev service lasts long enough to be
// interrupted, and unpacking and committing touch enough files to be
// interrupted half way. 1.1 rewrites some files in place, resizes others,
// adds a few and drops a few, like a real patch.
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

namespace orvane::faults {

// The files a folder holds or a build installs: relative path -> bytes.
using Tree = std::map<std::string, std::string>;

struct Build {
    std::string version;
    std::filesystem::path archive;
    Tree files;  // as the install folder must hold them
    std::uint64_t archive_size = 0;
};

struct LongRoad {
    static constexpr const char* slug = "long-road";
    static constexpr const char* executable = "bin/long-road";
    Build a;  // "1.0"
    Build b;  // "1.1"
};

// Writes both archives into `folder`; `program` is the executable's content.
LongRoad make_long_road(const std::filesystem::path& folder, const std::string& program);

// The files of a ZIP archive below `prefix` (removed from the names), without
// folders: what an install of it puts in the game's folder.
Tree files_in_archive(const std::filesystem::path& archive, const std::string& prefix);

// What a folder holds, read afresh. Anything that is neither a regular file nor
// a folder (a link, a pipe) is listed with a marker as its content, so that a
// comparison shows it.
Tree tree_of(const std::filesystem::path& folder);

// Empty when `got` equals `want`; otherwise the first differences, one a line.
std::string difference(const Tree& want, const Tree& got);

}  // namespace orvane::faults
