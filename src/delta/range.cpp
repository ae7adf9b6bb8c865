/*
 * Serves ranged reads of a build archive, from the server or from an archive file on disk, both as
 * RangeFetcher callables. open_range accepts only a part answer for exactly the asked bytes.
 * fetch_range builds on it and reads the body into memory, capped at the range's longest length.
 */
#include "delta/range.h"

#include <limits>

#include "platform/file_system.h"

namespace orvane {

std::optional<transfer::Stream> open_range(const transfer::Source& source, const transfer::Range& range,
                                           const http::Interrupt& interrupt) {
    auto stream = transfer::Stream::open(source, range, interrupt);
    if (!stream) return std::nullopt;
    switch (stream->answer()) {
        case transfer::Answer::part: return stream;
        // A whole body, or a part of other bytes than asked for: this server
        // does not answer ranges as asked, and the whole archive is the way.
        case transfer::Answer::whole:
        case transfer::Answer::other_part: throw delta_unsupported(delta_reason::no_ranges);
        // A 416 leaves the switch and becomes a failed download with the stream's status.
        case transfer::Answer::unsatisfiable: break;
    }
    throw transfer::failed_download(transfer::Purpose::game, stream->status());
}

std::optional<RangeBody> fetch_range(const transfer::Source& source, const transfer::Range& range,
                                     const http::Interrupt& interrupt) {
    auto stream = open_range(source, range, interrupt);
    if (!stream) return std::nullopt;
    RangeBody out;
    if (const auto& header = stream->content_range()) out.total = header->total;
    // A range with no longest length, such as an open-ended one, reads without a cap.
    const std::uint64_t limit = range.longest().value_or(std::numeric_limits<std::uint64_t>::max());
    auto body = transfer::read_body(*stream, limit, interrupt);
    if (!body) return std::nullopt;
    out.body = std::move(*body);
    return out;
}

RangeFetcher http_range_fetcher(const transfer::Source& source) {
    return [&source](const transfer::Range& range) { return *fetch_range(source, range); };
}

RangeFetcher file_range_fetcher(std::filesystem::path path, std::uint64_t size) {
    return [path = std::move(path), size](const transfer::Range& range) {
        std::uint64_t first = 0, end = size;
        if (range.kind == transfer::Range::Kind::suffix) {
            // A suffix longer than the file starts at 0: 100 bytes asked of a 60-byte file gives
            // all 60.
            first = range.count >= size ? 0 : size - range.count;
        } else {
            first = std::min(range.first, size);
            // A span whose last byte is 9 ends at 10, so ten bytes are read; a last byte past the
            // end keeps the end at size.
            if (range.kind == transfer::Range::Kind::span && range.last < size) end = range.last + 1;
        }
        RangeBody out;
        out.total = size;
        // A first byte at or past the end gives an empty body.
        out.body.resize(end > first ? static_cast<std::size_t>(end - first) : 0);
        try {
            platform::File file(path, platform::OpenMode::read, {.no_follow = true});
            for (std::size_t done = 0; done < out.body.size();) {
                const std::size_t n = file.read_at(first + done, out.body.data() + done, out.body.size() - done);
                // A zero-byte read means the file shrank; without this check the loop would never
                // end.
                if (n == 0) throw io_error("the stored archive is shorter than it was");
                done += n;
            }
        } catch (const platform::FileError& e) {
            throw io_error(e.what());
        }
        return out;
    };
}

}  // namespace orvane
