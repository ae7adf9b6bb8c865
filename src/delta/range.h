#pragma once
// Ranged reads of a build archive on the server: the requests behind the
// archive directory reader and the entry downloads of a sync run, on the one
// transfer path (its status table, its session rule, its stall limit).
#include <filesystem>
#include <optional>
#include <string>

#include "api/transfer.h"
#include "zip/directory.h"

namespace orvane {

// Asks for `range` and returns the stream once a 206 for exactly those bytes
// has arrived, its body still to be read. Nothing when `interrupt` said so
// first. Throws UserError: a 200, or a 206 for other bytes, is
// delta_unsupported (the server doesn't send parts of files as asked; a whole
// body is never taken for a part, and the caller may fall back to the whole
// archive), a 416 is download_failed, and the rest as transfer::Stream::open
// says.
std::optional<transfer::Stream> open_range(const transfer::Source& source, const transfer::Range& range,
                                           const http::Interrupt& interrupt = {});

// open_range, then the whole body in memory, with the file's total size from
// Content-Range when the server gave one. A body longer than the range asked
// for is bad_response and is never held whole. Nothing when interrupted.
std::optional<RangeBody> fetch_range(const transfer::Source& source, const transfer::Range& range,
                                     const http::Interrupt& interrupt = {});

// fetch_range from `source` (which must outlive it), never interrupted, in
// the form read_archive_directory takes.
RangeFetcher http_range_fetcher(const transfer::Source& source);

// Ranges of an archive of `size` bytes on disk, in the same form: what
// reads the directory of a downloaded archive. A range past the end is cut
// at it. Throws io_error when the file cannot be read.
RangeFetcher file_range_fetcher(std::filesystem::path path, std::uint64_t size);

}  // namespace orvane
