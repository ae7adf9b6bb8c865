#include "delta/range.h"

#include <charconv>
#include <limits>

#include "api/api.h"

namespace orvane {

namespace {

bool parse_u64(std::string_view text, std::uint64_t& out) {
    if (text.empty()) return false;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && end == text.data() + text.size();
}

// The most bytes a correct answer to `range` can hold.
std::uint64_t longest_answer(const std::string& range) {
    if (auto span = parse_span(range)) return span->last - span->first + 1;
    std::uint64_t count = 0;
    if (range.size() > 1 && range[0] == '-' && parse_u64(std::string_view(range).substr(1), count)) return count;
    return std::numeric_limits<std::uint64_t>::max();
}

}  // namespace

UserError unauthorized_error() { return UserError("unauthorized", "Not allowed to download this game."); }

std::optional<ByteSpan> parse_span(const std::string& range) {
    const auto dash = range.find('-');
    if (dash == std::string::npos || dash == 0) return std::nullopt;
    ByteSpan span;
    const std::string_view text(range);
    if (!parse_u64(text.substr(0, dash), span.first) || !parse_u64(text.substr(dash + 1), span.last)) return std::nullopt;
    if (span.last < span.first) return std::nullopt;
    return span;
}

http::Response send_range_request(const AppConfig& config, const std::string& url, const std::string& range,
                                  const std::optional<std::string>& token) {
    http::Request request;
    request.url = url;
    request.headers = {{"Range", "bytes=" + range}};
    request.bearer = token;
    std::optional<http::Response> response;
    try {
        response.emplace(http::send(request, http::Settings::from(config)));
    } catch (const http::Error& e) {
        throw map_transport_error(e);
    }
    const long status = response->status();
    switch (status) {
        case 206: return std::move(*response);
        case 200: throw delta_unsupported(delta_reason::no_ranges);
        case 401:
        case 403: throw unauthorized_error();
        case 429: throw UserError("rate_limited", "Too many downloads. Please try again in a while.");
        default: throw UserError("download_failed", "The download failed (error " + std::to_string(status) + ").");
    }
}

RangeBody fetch_range(const AppConfig& config, const std::string& url, const std::string& range,
                      const std::optional<std::string>& token) {
    http::Response response = send_range_request(config, url, range, token);
    RangeBody out;
    out.total = content_range_total(response.header("Content-Range"));
    const std::uint64_t limit = longest_answer(range);
    try {
        while (auto chunk = response.next_chunk()) {
            if (chunk->size() > limit - out.body.size())
                throw http::Error(http::Error::Kind::decode, "the answer is longer than the range asked for");
            out.body += *chunk;
        }
    } catch (const http::Error& e) {
        throw map_transport_error(e);
    }
    return out;
}

RangeFetcher http_range_fetcher(const AppConfig& config, std::string url, std::optional<std::string> token) {
    return [&config, url = std::move(url), token = std::move(token)](const std::string& range) {
        return fetch_range(config, url, range, token);
    };
}

}  // namespace orvane
