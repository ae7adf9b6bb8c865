#pragma once
// Archives made at test time, and a range reader over a local file that counts
// what it is asked for.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "zip/directory.h"

namespace orvane::delta_test {

std::uint32_t crc_of(const std::string& bytes);

// Serves ranges of a file on disk the way a server that honours Range does;
// every request is recorded.
class LocalRanges {
public:
    explicit LocalRanges(std::filesystem::path file) : file_(std::move(file)) {}

    // Leave out the total size, as a 206 without Content-Range would.
    bool omit_total = false;
    // Report this total instead of the real one.
    std::optional<std::uint64_t> lie_total;
    // Send at most this many bytes for every request after the first.
    std::optional<std::size_t> cut_later_replies;

    RangeBody operator()(const std::string& range);
    RangeFetcher fetcher() {
        return [this](const transfer::Range& r) { return (*this)(r.text()); };
    }
    const std::vector<std::string>& requests() const { return requests_; }

private:
    std::filesystem::path file_;
    std::vector<std::string> requests_;
};

// An archive made by libzip.
struct ZipItem {
    std::string name;  // ends in '/' for a folder
    std::string data;
    bool deflate = false;
    std::optional<std::uint16_t> unix_mode;  // full st_mode, e.g. 0100755 or 0120777
};
void write_libzip(const std::filesystem::path& path, const std::vector<ZipItem>& items);

// An archive written byte by byte, for what libzip will not make: ZIP64 records
// on small files, the longest comment, and damaged directories (tests patch
// the bytes afterwards at the offsets reported here).
struct RawItem {
    std::string name;
    std::string data;
    bool zip64 = false;  // sizes and offset as 0xFFFFFFFF plus a ZIP64 extra block
    std::uint8_t host = 3;
    std::uint16_t unix_mode = 0100644;
};
struct RawOptions {
    std::string comment;
    bool zip64_end = false;       // ZIP64 end record and locator before the end record
    std::size_t gap_before_directory = 0;  // filler bytes between the data and the directory
};
struct RawZip {
    std::string bytes;
    std::vector<std::uint64_t> local_offsets;
    std::vector<std::uint64_t> central_offsets;  // of each central record
    std::uint64_t directory_offset = 0;
    std::uint64_t directory_size = 0;
    std::uint64_t zip64_end_offset = 0;  // when written
    std::uint64_t end_offset = 0;        // of the end record
};
RawZip build_raw_zip(const std::vector<RawItem>& items, const RawOptions& options = {});

void put_u16(std::string& bytes, std::uint64_t at, std::uint16_t v);
void put_u32(std::string& bytes, std::uint64_t at, std::uint32_t v);
void put_u64(std::string& bytes, std::uint64_t at, std::uint64_t v);

void write_bytes(const std::filesystem::path& path, const std::string& bytes);

}  // namespace orvane::delta_test
