#pragma once
// The one way bytes of a game or of a launcher update come over the network:
// a game's whole archive (with resume), ranged reads of an archive's directory
// and entries, and the launcher's installer all go through here.
//
//   transfer::Source source(config, url, session, transfer::Purpose::game);
//   auto stream = transfer::Stream::open(source, transfer::Range::from(n), interrupt);
//   if (!stream) ...                      // the job was paused or cancelled meanwhile
//   switch (stream->answer()) ...         // part, whole or unsatisfiable
//   transfer::pump(*stream, &throttle, meter, interrupt, deliver);
//
// What it owns, so that no caller decides it again:
//   - the session token goes only to the website's own origin (scheme, host,
//     port) and never further along a redirect that left it; redirects are at
//     most http::kMaxRedirects and never lead from https to anything else;
//   - the status table that turns an answer into the player's error, with the
//     local sign-out when the website itself refuses the token;
//   - the one reader of Content-Range, and the check that a part is the part
//     that was asked for;
//   - no endless waits: a server silent for the configured stall limit fails
//     the transfer as "network", and every wait (for the answer, for the next
//     chunk) gives up within http::kInterruptCheck once `interrupt` says so;
//   - the throttle and the progress meter, the same for every phase.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "api/http.h"
#include "api/meter.h"
#include "base/config.h"
#include "base/user_error.h"
#include "throttle/throttle.h"

namespace orvane::transfer {

// What a ranged request asks for.
struct Range {
    enum class Kind { from, span, suffix };
    Kind kind = Kind::from;
    std::uint64_t first = 0;  // from, span
    std::uint64_t last = 0;   // span: inclusive
    std::uint64_t count = 0;  // suffix: the last `count` bytes

    static Range from(std::uint64_t first) { return {Kind::from, first, 0, 0}; }
    static Range span(std::uint64_t first, std::uint64_t last) { return {Kind::span, first, last, 0}; }
    static Range suffix(std::uint64_t count) { return {Kind::suffix, 0, 0, count}; }

    // The text after "bytes=": "a-", "a-b" or "-n".
    std::string text() const;
    // The most bytes a right answer can hold; none for an open end.
    std::optional<std::uint64_t> longest() const;
};

// A Content-Range header: "bytes a-b/total", "bytes a-b/*" or "bytes */total".
struct ContentRange {
    std::optional<std::uint64_t> first, last;  // both or neither
    std::optional<std::uint64_t> total;
};
// Reads a header value. The total is the text after the last '/', an unsigned
// decimal number with an optional leading '+' (servers differ in what comes
// before it); the span is "bytes a-b" at the start. Nothing for a missing
// header or one with bytes other than printable ASCII and tab; a part that
// does not parse is left empty.
std::optional<ContentRange> parse_content_range(std::optional<std::string_view> header);

// The stored session, as transfers use it. Supplied by the layer that keeps it.
struct Session {
    // The token; throws UserError (signed_out, keychain) when there is none.
    std::function<std::string()> token;
    // Ends the session locally once the website has refused its token.
    std::function<void()> end;
};

// Whose bytes these are: the status table's failed-download message differs.
enum class Purpose {
    game,             // "The download failed (error N)."; 401/403, 416 and 429 have their own answers
    launcher_update,  // "The update couldn't be downloaded (error N)." for anything but 2xx
};

// The status table's answer for a failed download: "download_failed" with the
// purpose's message and the status.
UserError failed_download(Purpose purpose, long status);

// Where a transfer's bytes come from. The token is read here, at once, when
// and only when `url` lies on the website's own origin, so that a signed-out
// launcher stops before any request.
class Source {
public:
    Source(const AppConfig& config, std::string url, const Session& session, Purpose purpose = Purpose::game);

    const std::string& url() const { return url_; }
    bool carries_token() const { return token_.has_value(); }

private:
    friend class Stream;
    const AppConfig* config_;
    std::string url_;
    std::optional<std::string> token_;
    std::function<void()> end_session_;
    Purpose purpose_;
};

// What an answer holds.
enum class Answer {
    part,           // a 206 with the bytes asked for
    whole,          // the whole file (a 200, or any 2xx of a launcher update), asked for a range or not
    unsatisfiable,  // a 416 to a range request of a game
    other_part,     // a 206 whose Content-Range names other bytes than were asked for
};

class Stream {
public:
    // Sends the request (ranged when `range` is given) and reads the answer's
    // head. Nothing when `interrupt` said so first. Throws UserError:
    //   no answer, a silent server          network (bad_response for a
    //                                       damaged answer)
    //   401, 403 to the website's origin    session_expired, after the local
    //            with the token             sign-out
    //   416 without a range, 401/403
    //   elsewhere, any other status          download_failed (error N)
    //   429                                 rate_limited
    // (a launcher update: anything but 2xx is download_failed, its own text).
    static std::optional<Stream> open(const Source& source, const std::optional<Range>& range,
                                      const http::Interrupt& interrupt,
                                      std::optional<std::size_t> receive_buffer = std::nullopt);

    Answer answer() const { return answer_; }
    long status() const { return response_.status(); }
    const std::optional<ContentRange>& content_range() const { return content_range_; }

    enum class Next { chunk, end, interrupted };
    // The next piece of the body into `out`. `end` once the body is whole;
    // `interrupted` (and the connection dropped) when `interrupt` said so
    // first. Throws UserError network or bad_response.
    Next next(http::Response::Chunk& out, const http::Interrupt& interrupt);
    // Body bytes received and not yet taken.
    std::size_t buffered() const { return response_.buffered(); }
    // Drops the connection.
    void close() { response_.cancel(); }

private:
    explicit Stream(http::Response response) : response_(std::move(response)) {}
    http::Response response_;
    Answer answer_ = Answer::whole;
    std::optional<ContentRange> content_range_;
};

// Takes a piece of the body. `urgent`: nothing more is waiting to be received
// (or the transfer is paced), so the piece should be dealt with now rather
// than batched. Returns false when it needs no more bytes; throws to end the
// transfer.
using Deliver = std::function<bool(std::string&& piece, bool urgent)>;

enum class Pumped {
    complete,     // the body ended
    satisfied,    // `deliver` needed no more
    interrupted,  // `interrupt` said so; the connection is dropped
};

// Hands the body of `stream` on: each chunk waits on `throttle` (when given;
// in pieces of 16 KiB while a limit is set, so the rate stays even within a
// second), goes to `deliver` and is counted on `meter`. `interrupt` is asked
// before every chunk, while waiting for one and before using it (a chunk that
// arrives after a pause is dropped, not counted). Throws what `deliver` throws
// and the UserError of Stream::next.
Pumped pump(Stream& stream, Throttle* throttle, Meter& meter, const http::Interrupt& interrupt,
            const Deliver& deliver);

// Reads the rest of the body into memory; more than `limit` bytes is
// bad_response. Nothing when interrupted.
std::optional<std::string> read_body(Stream& stream, std::uint64_t limit, const http::Interrupt& interrupt);

}  // namespace orvane::transfer
