#pragma once
// Whole-file reads and writes that report failures as UserError "io", built
// on the file capability of platform/file_system.h. They are in namespace
// orvane, beside UserError, since every module reads and writes its records
// with them.
#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace orvane {

// The largest size each kind of the launcher's own data files may have: far
// above what the launcher writes, far below what would hurt to hold.
inline constexpr std::uint64_t kSmallRecordMax = 64 * 1024;          // settings.json, profile.json, download.json
inline constexpr std::uint64_t kCountMax = 64;                       // unpacked.count
inline constexpr std::uint64_t kRegistryMax = 16 * 1024 * 1024;      // installed.json
inline constexpr std::uint64_t kManifestMax = 64 * 1024 * 1024;      // a build's manifest
// No cap: for files the caller made itself (tests, tools), never for data files.
inline constexpr std::uint64_t kAnySize = std::numeric_limits<std::uint64_t>::max();

// Whole-file reads take only a plain file: the name's last part is not
// followed when it is a link (a data file never is one, and a link could
// lead anywhere, /dev/zero included), the open never waits (a pipe in the
// file's place), anything but a regular file is refused, and so is a file
// larger than `max_size` bytes, also one that grows past it while it is read.
// Each of these is an io_error naming the file.

// The file's bytes, or nothing when it does not exist. Other failures throw io_error.
std::optional<std::string> read_file_if_exists(const std::filesystem::path& path, std::uint64_t max_size = kAnySize);
// The file's bytes. Throws io_error (also when it does not exist).
std::string read_file(const std::filesystem::path& path, std::uint64_t max_size = kAnySize);
// Creates or truncates the file and writes `bytes`. Throws io_error.
void write_file(const std::filesystem::path& path, std::string_view bytes);
// Writes `bytes` to path + ".tmp", has them reach the disk and renames the file
// over `path`: after a crash or a power cut the old or the new text is there.
// A failed write removes the temporary file and leaves `path` as it was.
// Throws io_error.
void write_file_atomic(const std::filesystem::path& path, std::string_view bytes);
// Creates the folder with its parents. Throws io_error.
void create_dirs(const std::filesystem::path& path);

}  // namespace orvane
