#pragma once
// What a remote build archive (a ZIP file) holds, read from its central
// directory with at most three ranged reads and without downloading the rest.
//
// The reader does not talk to the network itself: it asks a RangeFetcher for
// byte ranges, so the same code runs over HTTP in the launcher and over a local
// file in tests. Everything it parses came over the wire and is bounds-checked
// before use.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/transfer.h"
#include "base/user_error.h"

namespace orvane {

// One record of the central directory, as the launcher reads it.
struct ArchiveEntry {
    std::string name;  // UTF-8, invalid sequences replaced by U+FFFD
    bool unix_flag = false;  // made on Unix: the mode below means something
    std::uint16_t unix_mode = 0;
    std::uint64_t compressed_size = 0;
    std::uint64_t uncompressed_size = 0;
    std::uint64_t local_header_offset = 0;
    // Where the bytes that belong to this entry end: the next entry's local
    // header, or the central directory. [local_header_offset, data_end) holds
    // the local header, the data and whatever trails it (a data descriptor).
    std::uint64_t data_end = 0;
    std::uint32_t crc32 = 0;
    std::uint16_t method = 0;

    bool is_symlink() const { return unix_flag && (unix_mode & 0xF000) == 0xA000; }

    friend bool operator==(const ArchiveEntry&, const ArchiveEntry&) = default;
};

// The answer to one ranged read: the body, and the whole file's size when the
// server told it.
struct RangeBody {
    std::string body;
    std::optional<std::uint64_t> total;
};

// Reads one range of the archive: a span (first and last byte, inclusive) or
// the last n bytes. Throws UserError when the range cannot be had.
using RangeFetcher = std::function<RangeBody(const transfer::Range& range)>;

// "delta_unsupported", "This build can't be updated file by file (" + reason + ").".
UserError delta_unsupported(std::string_view reason);

namespace delta_reason {
inline constexpr std::string_view no_ranges = "the server doesn't send parts of files";
inline constexpr std::string_view size_unknown = "the file size is unknown";
inline constexpr std::string_view not_zip = "it isn't a zip archive";
inline constexpr std::string_view unreadable_list = "its file list can't be read";
inline constexpr std::string_view unknown_compression = "a file uses an unknown compression";
}  // namespace delta_reason

// The most the tail read asks for: the 22-byte end record plus the longest
// possible archive comment.
inline constexpr std::uint64_t kTailBytes = 22 + 65535;

// The archive's entries in directory order, each with its data_end. Failures
// that mean "not file by file" are delta_unsupported; errors of `fetch` pass
// through unchanged.
std::vector<ArchiveEntry> read_archive_directory(const RangeFetcher& fetch);

// Parses central directory records from the start of `directory`, without
// data_end. Throws delta_unsupported (unreadable list) when a record runs past
// the data; an empty result is not an error here.
std::vector<ArchiveEntry> parse_central_directory(std::string_view directory);

// `bytes` as UTF-8, every maximal invalid subsequence replaced by one U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace orvane
