#pragma once
// The archive stages of a full install: unpacking a verified build archive,
// finding the game's root folder among the unpacked files, and the manifest of
// the build read from the archive's directory.
//
// Entry names come from the service and are read with Windows rules on every
// platform, so that no name ever becomes a path outside the unpack folder.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/user_error.h"
#include "core/game.h"
#include "delta/manifest.h"
#include "platform/file_system.h"
#include "zip/directory.h"

namespace orvane {

// Writes `size` bytes to `file` in pieces of 256 KiB: measured on ext4 here,
// writes of 1 MiB cost the kernel more than twice the CPU per byte of writes
// of 256 KiB, while smaller pieces gain nothing more. Throws platform::FileError.
void write_in_pieces(platform::File& file, const unsigned char* data, std::size_t size);

// "bad_build": an entry's bytes are not what the archive's directory says (a
// bad CRC-32, a wrong length, undecodable data). Found in an archive that
// matched its size and SHA-256, this is the build's fault, and no new attempt
// of the same build can mend it.
UserError damaged_build(std::string_view what);

// Unpacks every entry of `archive` into `target` (created as needed) and
// returns the bytes written. Names are read by entry_path
// (library/archive_path.h); those it refuses, and those the plan of the build
// whose program is `executable` leaves out (unpacked_entries), are checked but
// not written, without a report; links
// are written as plain files holding their target text, and when `links` is
// given their paths (relative to `target`, of the entries that last wrote
// them) are added to it for make_real_links; entries made on Unix keep their
// permission bits. Throws UserError: "io" when the archive cannot be opened or
// a file cannot be written, "corrupted" ("The download is not a valid game
// archive: ...") when the directory or an entry cannot be read, and
// "bad_build" (damaged_build) when an entry's bytes fail their checksum, length
// or decoding. After each entry, `progress` (when given) hears how far the
// unpack has gone through the archive: the compressed bytes of the entries
// done so far.
std::uint64_t unpack_archive(const std::filesystem::path& archive, const std::filesystem::path& target,
                             std::set<std::string>* links = nullptr,
                             const std::function<void(std::uint64_t archive_bytes)>& progress = {},
                             std::string_view executable = {});

// The permission bits an unpacked entry's file gets from the Unix mode it was
// made with (none when made elsewhere): its own, with the owner keeping read
// and write so that a later update or uninstall can replace the file. None
// (the usual bits) for links and entries that state no bits.
std::optional<std::uint32_t> unpacked_permissions(std::optional<std::uint32_t> unix_mode);

// Turns the unpacked link entries `links` (paths relative to `unpacked`) that
// lie in the game folder `root` (`unpacked` or a folder in it) and whose
// target stays inside it into real links (library/links.h). Throws io_error.
void make_real_links(const std::filesystem::path& unpacked, const std::filesystem::path& root,
                     const std::set<std::string>& links);

// The folder inside `unpacked` that holds `executable` (a safe relative path):
// `unpacked` itself when the program lies there, else its only visible
// subfolder when the program lies in that. Anything else gives `unpacked`, and
// the caller finds the program missing. Throws io_error when the folder cannot
// be listed.
std::filesystem::path find_game_root(const std::filesystem::path& unpacked, std::string_view executable);

// The build's manifest from the archive's central directory, with the same
// root prefix, filter and path rules as a file-by-file update plans with.
// Throws UserError: "io" when the archive cannot be opened, "corrupted" ("The
// game archive can't be read: ...") when its directory cannot.
Manifest build_manifest(const std::filesystem::path& archive, const Build& build);
// The same from a directory already read.
Manifest manifest_of(const std::vector<ArchiveEntry>& entries, const Build& build);

}  // namespace orvane
