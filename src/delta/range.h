#pragma once
// Ranged reads of a build archive on the server: the requests behind the
// archive directory reader and the entry downloads of a sync run.
#include <cstdint>
#include <optional>
#include <string>

#include "api/http.h"
#include "app/core.h"
#include "delta/archive.h"

namespace orvane {

// GET `url` with "Range: bytes=" + `range` ("first-last", both inclusive, or
// "-count" for the last bytes) and, when given, the token as bearer. Returns the
// response once a 206 has arrived, its body still to be read. Throws UserError:
//   200          delta_unsupported (the server doesn't send parts of files): a
//                whole body is never taken for a part
//   401, 403     "unauthorized" (the sync run turns it into an expired session)
//   429          "rate_limited"
//   other        "download_failed", "The download failed (error N)."
//   no answer    map_transport_error
http::Response send_range_request(const AppConfig& config, const std::string& url, const std::string& range,
                                  const std::optional<std::string>& token);

// "unauthorized", "Not allowed to download this game.".
UserError unauthorized_error();

// The first and last byte a range text asks for when it names them ("a-b");
// none for a suffix range ("-n") or text that is not a range.
struct ByteSpan {
    std::uint64_t first = 0;
    std::uint64_t last = 0;
};
std::optional<ByteSpan> parse_span(const std::string& range);

// send_range_request, then the whole body in memory, with the file's total size
// from Content-Range when the server gave one. A body longer than the range
// asked for is not what was asked for ("bad_response"), and is never held
// whole. Receiving failures go through map_transport_error.
RangeBody fetch_range(const AppConfig& config, const std::string& url, const std::string& range,
                      const std::optional<std::string>& token);

// fetch_range for `url` and `token`, in the form read_archive_directory takes.
RangeFetcher http_range_fetcher(const AppConfig& config, std::string url, std::optional<std::string> token);

}  // namespace orvane
