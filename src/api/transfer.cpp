#include "api/transfer.h"

#include <algorithm>
#include <limits>

#include "api/api.h"
#include "base/url.h"

namespace orvane::transfer {

namespace {

// What a limited transfer hands through the throttle at a time: a whole
// 128 KiB chunk is 105 ms of budget at 10 Mbps, and let through at once it
// would make the rate uneven within a second.
constexpr std::size_t kLimitedPiece = 16 * 1024;

UserError failed(Purpose purpose, long status) { return failed_download(purpose, status); }

UserError undecodable(const std::string& what) {
    return map_transport_error(http::Error(http::Error::Kind::decode, what));
}

bool parse_u64(std::string_view text, std::uint64_t& out) {
    if (text.empty()) return false;
    std::uint64_t value = 0;
    constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (value > (kMax - digit) / 10) return false;
        value = value * 10 + digit;
    }
    out = value;
    return true;
}

// True when a 206 that says `got` holds what `asked` asked for. A server that
// names no span is taken at its word; the body's length is checked by whoever
// reads it.
bool answers(const std::optional<Range>& asked, const std::optional<ContentRange>& got) {
    if (!got || !got->first) return true;
    const std::uint64_t first = *got->first, last = *got->last;
    if (got->total && last >= *got->total) return false;
    if (!asked) return first == 0;
    switch (asked->kind) {
        case Range::Kind::from: return first == asked->first;
        case Range::Kind::span: return first == asked->first && last <= asked->last;
        case Range::Kind::suffix:
            return last - first < asked->count && (!got->total || last + 1 == *got->total);
    }
    return false;
}

}  // namespace

UserError failed_download(Purpose purpose, long status) {
    if (purpose == Purpose::launcher_update)
        return UserError(ErrorCode::download_failed,
                         "The update couldn't be downloaded (error " + std::to_string(status) + ").");
    return UserError(ErrorCode::download_failed, "The download failed (error " + std::to_string(status) + ").");
}

std::string Range::text() const {
    switch (kind) {
        case Kind::from: return std::to_string(first) + "-";
        case Kind::span: return std::to_string(first) + "-" + std::to_string(last);
        case Kind::suffix: return "-" + std::to_string(count);
    }
    return {};
}

std::optional<std::uint64_t> Range::longest() const {
    switch (kind) {
        case Kind::from: return std::nullopt;
        case Kind::span: return last - first + 1;
        case Kind::suffix: return count;
    }
    return std::nullopt;
}

std::optional<ContentRange> parse_content_range(std::optional<std::string_view> header) {
    if (!header) return std::nullopt;
    for (char c : *header) {
        const auto b = static_cast<unsigned char>(c);
        if (b != '\t' && (b < 0x20 || b > 0x7E)) return std::nullopt;
    }
    ContentRange out;
    std::string_view text = *header;
    // The total follows the last '/'; a value without one is read whole as the
    // total, as servers that send only a number mean.
    const auto slash = text.rfind('/');
    std::string_view total = slash == std::string_view::npos ? text : text.substr(slash + 1);
    if (!total.empty() && total.front() == '+') total.remove_prefix(1);
    std::uint64_t value = 0;
    if (parse_u64(total, value)) out.total = value;
    if (slash == std::string_view::npos) return out;
    constexpr std::string_view unit = "bytes ";
    std::string_view span = text.substr(0, slash);
    if (span.substr(0, unit.size()) == unit) {
        span.remove_prefix(unit.size());
        const auto dash = span.find('-');
        std::uint64_t first = 0, last = 0;
        if (dash != std::string_view::npos && parse_u64(span.substr(0, dash), first) &&
            parse_u64(span.substr(dash + 1), last) && first <= last) {
            out.first = first;
            out.last = last;
        }
    }
    return out;
}

Source::Source(const AppConfig& config, std::string url, const Session& session, Purpose purpose)
    : config_(&config), url_(std::move(url)), end_session_(session.end), purpose_(purpose) {
    // The token never leaves the website's own origin.
    if (session.token && is_website_url(config.website, url_)) token_ = session.token();
}

std::optional<Stream> Stream::open(const Source& source, const std::optional<Range>& range,
                                   const http::Interrupt& interrupt, std::optional<std::size_t> receive_buffer) {
    http::Request request;
    request.url = source.url_;
    request.bearer = source.token_;
    request.receive_buffer = receive_buffer;
    if (range) request.headers.emplace_back("Range", "bytes=" + range->text());
    // No time limit for the whole exchange: a slow or throttled transfer may
    // take as long as it takes. Connecting is limited, and so is silence.
    std::optional<http::Response> response;
    try {
        response.emplace(http::send(request, http::Settings::from(*source.config_), interrupt));
    } catch (const http::Interrupted&) {
        return std::nullopt;
    } catch (const http::Error& e) {
        throw map_transport_error(e);
    }
    Stream stream(std::move(*response));
    const long status = stream.status();
    if (source.purpose_ == Purpose::launcher_update) {
        if (status < 200 || status > 299) throw failed(source.purpose_, status);
        stream.answer_ = Answer::whole;
        return stream;
    }
    switch (status) {
        case 200: stream.answer_ = Answer::whole; return stream;
        case 206:
            stream.content_range_ = parse_content_range(stream.response_.header("Content-Range"));
            // A part of other bytes than asked for would land in the wrong
            // place; the caller decides what such a server is good for.
            stream.answer_ = answers(range, stream.content_range_) ? Answer::part : Answer::other_part;
            return stream;
        case 416:
            if (!range) throw failed(source.purpose_, status);
            stream.answer_ = Answer::unsatisfiable;
            return stream;
        case 401:
        case 403:
            // Only the website can say that its token is no longer good; a
            // host that never saw it is refusing the download, not the player.
            if (!stream.response_.sent_bearer()) throw failed(source.purpose_, status);
            stream.close();
            if (source.end_session_) source.end_session_();
            throw UserError(ErrorCode::session_expired);
        case 429: throw UserError(ErrorCode::rate_limited, "Too many downloads. Please try again in a while.");
        default: throw failed(source.purpose_, status);
    }
}

Stream::Next Stream::next(http::Response::Chunk& out, const http::Interrupt& interrupt) {
    try {
        auto chunk = response_.next_timed_chunk(interrupt);
        if (!chunk) return Next::end;
        out = std::move(*chunk);
        return Next::chunk;
    } catch (const http::Interrupted&) {
        return Next::interrupted;
    } catch (const http::Error& e) {
        throw map_transport_error(e);
    }
}

Pumped pump(Stream& stream, Throttle* throttle, Meter& meter, const http::Interrupt& interrupt,
            const Deliver& deliver) {
    http::Response::Chunk chunk;
    for (;;) {
        if (interrupt && interrupt()) {
            stream.close();
            return Pumped::interrupted;
        }
        switch (stream.next(chunk, interrupt)) {
            case Stream::Next::end: return Pumped::complete;
            case Stream::Next::interrupted: return Pumped::interrupted;
            case Stream::Next::chunk: break;
        }
        // A chunk that arrives after a pause or a cancel is dropped: the next
        // request asks for it again.
        if (interrupt && interrupt()) {
            stream.close();
            return Pumped::interrupted;
        }
        const bool limited = throttle && throttle->limit() != 0;
        const std::size_t piece = limited ? kLimitedPiece : chunk.bytes.size();
        for (std::size_t offset = 0; offset < chunk.bytes.size(); offset += piece) {
            const std::size_t length = std::min(piece, chunk.bytes.size() - offset);
            // Booked from when it came off the network, so chunks that queued up
            // while this thread slept follow each other without a gap.
            if (throttle) throttle->wait(length, chunk.arrived);
            std::string bytes =
                length == chunk.bytes.size() ? std::move(chunk.bytes) : chunk.bytes.substr(offset, length);
            if (!deliver(std::move(bytes), limited || stream.buffered() == 0)) {
                stream.close();
                return Pumped::satisfied;
            }
            meter.add(length);
        }
    }
}

std::optional<std::string> read_body(Stream& stream, std::uint64_t limit, const http::Interrupt& interrupt) {
    std::string out;
    http::Response::Chunk chunk;
    for (;;) {
        switch (stream.next(chunk, interrupt)) {
            case Stream::Next::end: return out;
            case Stream::Next::interrupted: return std::nullopt;
            case Stream::Next::chunk: break;
        }
        if (chunk.bytes.size() > limit - out.size()) {
            stream.close();
            throw undecodable("the answer is longer than was asked for");
        }
        out += chunk.bytes;
    }
}

}  // namespace orvane::transfer
