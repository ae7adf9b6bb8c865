#pragma once
// Whole-file reads and writes that report failures as UserError "io", built
// on the file capability of platform/file_system.h. They are in namespace
// orvane, beside UserError, since every module reads and writes its records
// with them.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orvane {

// The file's bytes, or nothing when it does not exist. Other failures throw io_error.
std::optional<std::string> read_file_if_exists(const std::filesystem::path& path);
// The file's bytes. Throws io_error (also when it does not exist).
std::string read_file(const std::filesystem::path& path);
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
