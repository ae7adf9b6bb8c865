/*
 * Runs the dev host's HTTP/1.1 server as a single poll loop over nonblocking sockets. Loop owns
 * every connection in a map keyed by an id that is never reused, and moves each connection through
 * the head, body, waiting, streaming and closing states. parse_head parses what is read and the
 * head handler judges it. Once the body fits the shared budget, the request is handed with a Reply
 * to the request handler. Other threads reach the loop only through the Mailbox: its eventfd wakes
 * poll, and the loop drains its replies and broadcasts at the top of each turn. bind() must come
 * before run(), while stop() and the Mailbox's closed flag end the loop and silence later replies.
 */
#include "dev/loop_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <stdexcept>

namespace orvane::devhost {

namespace {

using Clock = std::chrono::steady_clock;

// Lower-cases each byte. The cast through unsigned char keeps bytes above 127 from reaching
// tolower as negative values, which it does not accept.
std::string lower(std::string_view s) {
    std::string out(s);
    for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Strips only spaces and tabs from both ends, the blanks allowed around a header value.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// Returns the value of one hex digit in either case, or -1 so that decode can tell a broken
// escape.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Percent-decoding; '+' is a space in a query. nullopt on a broken escape.
std::optional<std::string> decode(std::string_view s, bool query) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // An escape needs two hex digits after the '%'. "%2F" gives '/', while "%2" at the end or
        // "%zz" makes the whole decode fail. In a path (query false) a '+' stays a '+'.
        if (s[i] == '%') {
            const int hi = i + 1 < s.size() ? hex_value(s[i + 1]) : -1;
            const int lo = i + 2 < s.size() ? hex_value(s[i + 2]) : -1;
            if (hi < 0 || lo < 0) return std::nullopt;
            out.push_back(static_cast<char>(hi * 16 + lo));
            i += 2;
        } else if (query && s[i] == '+') {
            out.push_back(' ');
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

// Reason phrases for the listed statuses; any other status still goes out, with the phrase
// "Unknown".
const char* reason(int status) {
    switch (status) {
        case 100: return "Continue";
        case 200: return "OK";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 411: return "Length Required";
        case 413: return "Payload Too Large";
        case 415: return "Unsupported Media Type";
        case 431: return "Request Header Fields Too Large";
        case 500: return "Internal Server Error";
        case 503: return "Service Unavailable";
        case 505: return "HTTP Version Not Supported";
        default: return "Unknown";
    }
}

// Frames one piece of a chunked body as the size in lower-case hex, CRLF, the data, CRLF, so
// "hello" becomes "5\r\nhello\r\n".
std::string chunk(std::string_view data) {
    char size[24];
    std::snprintf(size, sizeof size, "%zx\r\n", data.size());
    return size + std::string(data) + "\r\n";
}

// The head of a request, or the status that refuses it.
struct Parsed {
    // Read it only when error is 0, since a failure returns it half filled.
    Request request;
    // False for HTTP/1.0 or for a Connection header naming close.
    bool keep_alive = true;
    bool expect_continue = false;
    // The refusing status, or 0 when the head is accepted; why becomes the body of the refusal.
    int error = 0;
    const char* why = "";
};

// Takes the head up to and including the CRLF of its last header line, with the blank line already
// cut off, so every line it walks ends in CRLF.
Parsed parse_head(std::string_view head) {
    Parsed p;
    // Records the refusal in p and returns a copy of it, so each check can end parsing with one
    // return.
    auto fail = [&](int status, const char* why) {
        p.error = status;
        p.why = why;
        return p;
    };
    auto line_end = head.find("\r\n");
    const std::string_view line = head.substr(0, line_end);
    const auto sp1 = line.find(' ');
    // The request line must hold exactly two spaces. "GET /x HTTP/1.1" splits into method, target
    // and version, while a missing or third space is refused with 400.
    const auto sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
    if (sp2 == std::string_view::npos || line.find(' ', sp2 + 1) != std::string_view::npos)
        return fail(400, "Malformed request line.");
    Request& r = p.request;
    r.method = std::string(line.substr(0, sp1));
    const std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    const std::string_view version = line.substr(sp2 + 1);
    // Only targets starting with '/' are taken; an absolute URL or "*" is refused.
    if (r.method.empty() || target.empty() || target.front() != '/') return fail(400, "Malformed request line.");
    // HTTP/1.0 is served, but its connection closes after one answer; any other version gets 505.
    if (version == "HTTP/1.0") {
        p.keep_alive = false;
    } else if (version != "HTTP/1.1") {
        return fail(505, "Only HTTP/1.1 is spoken here.");
    }
    // Only the part before the first '?' is decoded as the path. The query stays raw so that
    // param() decodes each name and value separately, and an encoded '&' or '=' keeps its meaning.
    const auto q = target.find('?');
    auto path = decode(target.substr(0, q), false);
    if (!path) return fail(400, "Malformed request target.");
    r.path = std::move(*path);
    if (q != std::string_view::npos) r.query = std::string(target.substr(q + 1));

    // Header lines start after the request line's CRLF; each turn cuts one line and moves past its
    // CRLF.
    std::size_t at = line_end + 2;
    while (at < head.size()) {
        const auto end = head.find("\r\n", at);
        const std::string_view h = head.substr(at, end - at);
        at = end == std::string_view::npos ? head.size() : end + 2;
        if (h.empty()) break;
        const auto colon = h.find(':');
        // A line starting with a blank would continue the previous header, and a colon at the
        // start leaves no name; both are refused.
        if (colon == 0 || colon == std::string_view::npos || h.front() == ' ' || h.front() == '\t')
            return fail(400, "Malformed header.");
        const std::string_view name = h.substr(0, colon);
        // A blank before the colon, as in "Host : x", is refused rather than trimmed.
        if (name.find_first_of(" \t") != std::string_view::npos) return fail(400, "Malformed header.");
        // Names are stored lower-cased so that header() compares them exactly. Values keep their
        // case, trimmed of surrounding blanks.
        r.headers.emplace_back(lower(name), std::string(trim(h.substr(colon + 1))));
    }
    auto count = [&](std::string_view name) {
        return std::count_if(r.headers.begin(), r.headers.end(), [&](const auto& kv) { return kv.first == name; });
    };
    // A header named twice would let two readers of the head judge two
    // different values; none of these is ever sent twice by a browser.
    if (count("host") != 1) return fail(400, "Exactly one Host header, please.");
    if (count("origin") > 1) return fail(400, "More than one Origin.");
    if (count("content-length") > 1) return fail(400, "More than one Content-Length.");
    // Any Connection value containing "close", in any case, ends keep-alive after this request.
    if (const std::string* c = r.header("connection")) {
        const std::string v = lower(*c);
        if (v.find("close") != std::string::npos) p.keep_alive = false;
    }
    // Only an exact 100-continue, in any case, makes the loop send an interim 100 before reading
    // the body.
    if (const std::string* e = r.header("expect"); e && lower(*e) == "100-continue") p.expect_continue = true;
    return p;
}

}  // namespace

// Linear search that returns the first header of that name. The name must be given in lower case,
// since stored names are.
const std::string* Request::header(std::string_view name) const {
    for (const auto& [k, v] : headers)
        if (k == name) return &v;
    return nullptr;
}

// Walks the raw query one '&'-separated item at a time and returns the value of the first item
// whose decoded key matches. For "a=1&b=x%20y", param("b") gives "x y".
std::optional<std::string> Request::param(std::string_view name) const {
    std::string_view q = query;
    while (!q.empty()) {
        const auto amp = q.find('&');
        const std::string_view item = q.substr(0, amp);
        q = amp == std::string_view::npos ? std::string_view() : q.substr(amp + 1);
        const auto eq = item.find('=');
        // An item whose key has a broken escape is skipped rather than failing the whole lookup.
        auto key = decode(item.substr(0, eq), true);
        if (!key || *key != name) continue;
        // A key without '=' ("?flag") gives an empty string; a broken escape in the value gives
        // nullopt.
        return eq == std::string_view::npos ? std::optional<std::string>("") : decode(item.substr(eq + 1), true);
    }
    return std::nullopt;
}

// Keeps the default text/plain content type and no extra headers.
Response Response::text(int status, std::string body) {
    Response r;
    r.status = status;
    r.body = std::move(body);
    return r;
}

// What other threads hand the loop: replies by connection and event data.
// Shared with every Reply, so that a late reply finds it even after the server
// has gone.
struct LoopServer::Mailbox {
    // Guards replies, broadcasts and closed; wake_fd is written outside it.
    std::mutex mu;
    // Replies by connection id, in the order posted. The loop matches them to its connections.
    std::vector<std::pair<std::uint64_t, Response>> replies;
    std::vector<std::string> broadcasts;
    // Set once the loop has ended or the server is destroyed; after that, post() and broadcast()
    // drop what they get.
    bool closed = false;
    // An eventfd the loop polls. Each wake adds one to its counter, so many wakes before a drain
    // cost one poll return.
    int wake_fd = -1;

    // Throws when no eventfd can be had, so a Mailbox always holds a descriptor for its destructor
    // to close.
    Mailbox() {
        wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (wake_fd < 0) throw std::runtime_error(std::string("eventfd: ") + std::strerror(errno));
    }
    ~Mailbox() { ::close(wake_fd); }

    void wake() {
        const std::uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(wake_fd, &one, sizeof one);
    }
    void post(std::uint64_t id, Response r) {
        {
            std::lock_guard lock(mu);
            // Checking closed and queueing under one lock means nothing is queued once the loop
            // has set closed.
            if (closed) return;
            replies.emplace_back(id, std::move(r));
        }
        // Wakes outside the lock, so the loop, once woken, does not then wait for mu.
        wake();
    }
    void broadcast(std::string data) {
        {
            std::lock_guard lock(mu);
            if (closed) return;
            broadcasts.push_back(std::move(data));
        }
        wake();
    }
};

struct LoopServer::Loop {
    // closing: the last answer is out; what the client still sends (a body
    // that was refused) is read and dropped for a moment, so that closing does
    // not reset the connection before the client has read the answer.
    enum class State { head, body, waiting, streaming, closing };

    // One client connection; the fields past state carry the request being read or answered.
    struct Conn {
        int fd = -1;
        State state = State::head;
        // Bytes read but not yet parsed: the head, then the body, and any pipelined request after
        // it.
        std::string in;
        // Bytes to send. out_at advances as the socket takes them, and the buffer is reset only
        // when all of it has gone.
        std::string out;
        std::size_t out_at = 0;            // bytes of `out` already sent
        Clock::time_point deadline;        // for the head or the body
        Clock::time_point last_progress;   // of writing, while something waits to go out
        Clock::time_point since;           // when this connection began waiting for a head
        bool close_when_sent = false;
        bool keep_alive = true;
        Request request;
        std::size_t body_length = 0;
        std::size_t reserved = 0;  // of the body budget, while the body is read
        bool expect_continue = false;  // the client waits for a 100 before its body
        bool trusted = false;      // it showed the credentials once

        std::size_t pending() const { return out.size() - out_at; }
    };

    Handlers handlers;
    ServerLimits limits;
    // Shared so that the Reply and Broadcast functions handed out keep it alive after the Loop is
    // destroyed.
    std::shared_ptr<Mailbox> mailbox = std::make_shared<Mailbox>();
    int listen_fd = -1;
    int port = 0;
    std::atomic<bool> stopping{false};
    // A std::map iterates in id order, which is the order of acceptance; admit_waiting's
    // first-come order comes from that.
    std::map<std::uint64_t, Conn> conns;
    // Ids only grow and are never reused, so a late reply for a closed connection cannot reach a
    // newer one.
    std::uint64_t next_id = 1;
    std::size_t streams = 0;
    std::size_t strangers = 0;       // connections not trusted
    std::size_t body_reserved = 0;   // of limits.body_budget
    Clock::time_point next_keep_alive;

    // Closes whatever run() left open; after run() returns these are already closed and cleared.
    ~Loop() {
        for (auto& [id, c] : conns) ::close(c.fd);
        if (listen_fd >= 0) ::close(listen_fd);
    }

    // Takes the connection's share out of each counter and out of the body budget before closing,
    // so the limits stay exact. The iterator is invalid afterwards.
    void close_conn(std::map<std::uint64_t, Conn>::iterator it) {
        if (it->second.state == State::streaming) --streams;
        if (!it->second.trusted) --strangers;
        release(it->second);
        ::close(it->second.fd);
        conns.erase(it);
    }

    // Returns a connection's reservation to the budget. A second call changes nothing, since
    // reserved is zeroed.
    void release(Conn& c) {
        body_reserved -= c.reserved;
        c.reserved = 0;
    }

    // Takes the body's length from the budget when it fits. Small bodies
    // (commands) have a part of the budget that large ones never take.
    bool reserve(Conn& c) {
        const std::size_t n = c.body_length;
        // With the defaults (4 MiB budget, 64 KiB small body, 1 MiB kept), a 2 MiB body arriving
        // while 1.5 MiB is reserved needs 1.5 + 2 + 1 = 4.5 MiB and waits. A 32 KiB body needs
        // only 1.5 MiB + 32 KiB and goes in. Large bodies together thus never hold more than 3
        // MiB.
        const std::size_t keep = n > limits.small_body ? limits.small_reserve : 0;
        if (body_reserved + n + keep > limits.body_budget) return false;
        c.reserved = n;
        body_reserved += n;
        return true;
    }

    // Bodies waiting for the budget, in the order they came.
    void admit_waiting(Clock::time_point now) {
        // A body waits when it is in the body state with a length but no reservation; a
        // zero-length body never waits.
        for (auto& [id, c] : conns) {
            if (c.state != State::body || c.reserved > 0) continue;
            if (!reserve(c)) continue;
            c.deadline = now + limits.body_time;
            // The 100 Continue goes out only if the client has sent none of the body; one that
            // sent it anyway needs no prompt.
            if (c.expect_continue && c.in.empty()) send(c, "HTTP/1.1 100 Continue\r\n\r\n", now);
            advance(id, c, now);
        }
    }

    // How many bytes a read may take now: never more than the head's limit
    // (and one to tell that it was passed) or the rest of a reserved body.
    std::size_t room(const Conn& c) const {
        // In the head state up to max_head + 1 bytes may be held. With 16 KiB allowed and 100
        // bytes held, 16285 more may be read, and the extra byte lets advance see the limit
        // passed.
        if (c.state == State::head) return c.in.size() > limits.max_head ? 0 : limits.max_head + 1 - c.in.size();
        // A body is read only into its reservation, so a body waiting for the budget (reserved 0)
        // is not read at all.
        if (c.state == State::body) return c.reserved > c.in.size() ? c.reserved - c.in.size() : 0;
        // In the other states reads are only dropped: closing drains the client, and streaming
        // notices when the client closes.
        return 65536;  // read and dropped
    }

    // Resets for the next request. since is the age by which strangers are evicted, and the head's
    // time starts now.
    void start_head(Conn& c, Clock::time_point now) {
        c.state = State::head;
        c.request = Request();
        c.since = now;
        c.deadline = now + limits.head_time;
    }

    void send(Conn& c, std::string data, Clock::time_point now) {
        // When nothing is pending, the buffer is emptied and the write clock starts now. A stalled
        // write is thus timed from when data first waited, not from the last send.
        if (c.pending() == 0) {
            c.out.clear();
            c.out_at = 0;
            c.last_progress = now;
        }
        c.out += data;
    }

    // Writes the status line, the response's own headers, then Content-Type and Content-Length,
    // and Connection: close when asked.
    static std::string serialise(const Response& r, bool close) {
        std::string out = "HTTP/1.1 " + std::to_string(r.status) + " " + reason(r.status) + "\r\n";
        for (const auto& [k, v] : r.headers) out += k + ": " + v + "\r\n";
        out += "Content-Type: " + r.content_type + "\r\n";
        out += "Content-Length: " + std::to_string(r.body.size()) + "\r\n";
        if (close) out += "Connection: close\r\n";
        return out + "\r\n" + r.body;
    }

    // Answers a request whose body was not read: the connection ends with it.
    void refuse(Conn& c, const Response& r, Clock::time_point now) {
        // close_when_sent makes write_to shut down the write side and drain input once the answer
        // is out.
        c.state = State::waiting;
        c.close_when_sent = true;
        send(c, serialise(r, true), now);
    }

    // Sends a response on a connection whose request was read; with keep-alive the connection
    // returns to the head state for the next request.
    void answer(Conn& c, Response r, Clock::time_point now) {
        if (r.event_stream) {
            // Beyond max_streams the stream is replaced by a 503, which falls through to a normal
            // answer.
            if (streams >= limits.max_streams) {
                r = Response::text(503, "Too many event streams are open; close one and try again.");
            } else {
                // A stream's head has no Content-Length. Chunked encoding lets the stream stay
                // open, and the connection stays in the streaming state until it closes.
                std::string head = "HTTP/1.1 " + std::to_string(r.status) + " " + reason(r.status) + "\r\n";
                for (const auto& [k, v] : r.headers) head += k + ": " + v + "\r\n";
                head += "Content-Type: " + r.content_type + "\r\nTransfer-Encoding: chunked\r\n\r\n";
                if (!r.body.empty()) head += chunk(r.body);
                c.state = State::streaming;
                ++streams;
                send(c, std::move(head), now);
                return;
            }
        }
        // Without keep-alive the connection waits for its answer to go out and then closes.
        const bool close = !c.keep_alive;
        send(c, serialise(r, close), now);
        if (close) {
            c.state = State::waiting;
            c.close_when_sent = true;
        } else {
            start_head(c, now);
        }
    }

    // Goes on with what has arrived; false when the connection is to be closed.
    bool advance(std::uint64_t id, Conn& c, Clock::time_point now) {
        // A head is complete at the first blank line; until then only its size is checked.
        if (c.state == State::head) {
            const auto end = c.in.find("\r\n\r\n");
            if (end == std::string::npos) {
                if (c.in.size() > limits.max_head) refuse(c, Response::text(431, "The request head is too large."), now);
                return true;
            }
            // A complete head that is still too long is refused the same way, whatever follows it.
            if (end + 4 > limits.max_head) {
                refuse(c, Response::text(431, "The request head is too large."), now);
                return true;
            }
            // The head is passed with its last CRLF but not the blank line. Everything after the
            // blank line stays in c.in as the body or the next request.
            Parsed p = parse_head(std::string_view(c.in).substr(0, end + 2));
            c.in.erase(0, end + 4);
            if (p.error) {
                refuse(c, Response::text(p.error, p.why), now);
                return true;
            }
            c.keep_alive = p.keep_alive;
            c.request = std::move(p.request);
            // The head handler sees the head before any body byte is read. Once trusted, a
            // connection stays trusted and leaves the stranger count.
            if (handlers.head) {
                Verdict verdict = handlers.head(c.request);
                if (verdict.trusted && !c.trusted) {
                    c.trusted = true;
                    --strangers;
                }
                if (verdict.refusal) {
                    refuse(c, *verdict.refusal, now);
                    return true;
                }
            }
            // Any Transfer-Encoding, not just chunked, is refused with 411.
            if (c.request.header("transfer-encoding")) {
                refuse(c, Response::text(411, "Send the body with a Content-Length."), now);
                return true;
            }
            c.body_length = 0;
            if (const std::string* cl = c.request.header("content-length")) {
                // Only plain digits are accepted, at most 18 of them, so stoull cannot overflow:
                // the largest value is below 10^18.
                if (cl->empty() || cl->size() > 18 || cl->find_first_not_of("0123456789") != std::string::npos) {
                    refuse(c, Response::text(400, "Malformed Content-Length."), now);
                    return true;
                }
                const std::uint64_t n = std::stoull(*cl);
                if (n > limits.max_body) {
                    refuse(c, Response::text(413, "The body is larger than 1 MiB."), now);
                    return true;
                }
                c.body_length = static_cast<std::size_t>(n);
            }
            // A stranger's body is never read: whoever sends one must show the credentials first.
            if (c.body_length > 0 && !c.trusted) {
                refuse(c, Response::text(401, "Missing or wrong token."), now);
                return true;
            }
            // Requests with no body also pass through the body state, so the block below hands
            // them on in the same call.
            c.state = State::body;
            c.deadline = now + limits.body_time;
            c.expect_continue = p.expect_continue;
            if (c.body_length > 0) {
                // When the budget is full, the connection stays in the body state with nothing
                // reserved. room() keeps it unread, and admit_waiting takes it up later.
                if (!reserve(c)) return true;  // waits, unread, for room in the budget
                if (c.expect_continue && c.in.empty()) send(c, "HTTP/1.1 100 Continue\r\n\r\n", now);
            }
        }
        if (c.state == State::body) {
            // Still waiting for room in the budget.
            if (c.body_length > 0 && c.reserved == 0) return true;
            if (c.in.size() < c.body_length) return true;
            // Only body_length bytes are taken. Anything after them is the next pipelined request,
            // kept in c.in until this one is answered.
            c.request.body = c.in.substr(0, c.body_length);
            c.in.erase(0, c.body_length);
            release(c);
            c.state = State::waiting;
            // The reply holds the mailbox and the id, not the connection, so it may be called from
            // any thread at any time. The loop applies it on its next turn.
            Reply reply = [box = mailbox, id](Response r) { box->post(id, std::move(r)); };
            Request request = std::move(c.request);
            c.request = Request();
            // A handler that throws is answered with 500 here. Any reply posted afterwards for
            // this request is dropped by take_mail, since the connection is no longer waiting.
            try {
                handlers.request(std::move(request), std::move(reply));
            } catch (const std::exception& e) {
                answer(c, Response::text(500, std::string("Internal error: ") + e.what()), now);
            }
        }
        return true;
    }

    // Takes in up to a batch of new connections; the rest wait in the queue
    // until the connections already taken in have been read, so that one
    // that has sent its head is judged before newcomers could push it out.
    void accept_some(Clock::time_point now) {
        // At most accept_batch connections are taken per turn. With the default 8, a burst of 100
        // takes 13 turns, each after the open connections were read.
        for (std::size_t taken = 0; taken < limits.accept_batch; ++taken) {
            const int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0) return;  // EAGAIN, or a connection that went away meanwhile
            // Every newcomer is a stranger until its head says otherwise. When
            // strangers have their share, or the server is full, the oldest
            // stranger gives way; with none, the newcomer does.
            if (strangers >= limits.max_strangers || conns.size() >= limits.max_connections) {
                // Looks for the stranger that began waiting for its current head earliest; trusted
                // connections are never evicted.
                auto oldest = conns.end();
                for (auto it = conns.begin(); it != conns.end(); ++it)
                    if (!it->second.trusted && (oldest == conns.end() || it->second.since < oldest->second.since))
                        oldest = it;
                if (oldest == conns.end()) {
                    ::close(fd);
                    continue;
                }
                close_conn(oldest);
            }
            // TCP_NODELAY sends small answers and stream pieces at once, instead of holding them
            // back for more data.
            const int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            Conn c;
            c.fd = fd;
            start_head(c, now);
            conns.emplace(next_id++, std::move(c));
            ++strangers;
        }
    }

    // Reads what is there; false when the client has gone.
    bool read_from(Conn& c) {
        // Up to four reads of 64 KiB each per turn, so one fast client cannot hold the loop.
        char buf[65536];
        for (int round = 0; round < 4; ++round) {
            const std::size_t want = std::min(sizeof buf, room(c));
            if (want == 0) break;
            const ssize_t n = ::recv(c.fd, buf, want, 0);
            // A read of 0 means the client closed its side.
            if (n == 0) return false;
            // EAGAIN or EINTR leaves the connection open; any other error closes it.
            if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
            // Only the head and body states keep what is read.
            if (c.state == State::head || c.state == State::body) c.in.append(buf, static_cast<std::size_t>(n));
            // A short read means the socket is drained for now.
            if (static_cast<std::size_t>(n) < want) break;
        }
        return true;
    }

    // Sends until done or until the socket is full. It returns false on a real error, which closes
    // the connection.
    bool write_to(Conn& c, Clock::time_point now) {
        while (c.pending() > 0) {
            // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error instead of a SIGPIPE
            // that would end the process.
            const ssize_t n = ::send(c.fd, c.out.data() + c.out_at, c.pending(), MSG_NOSIGNAL);
            if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
            c.out_at += static_cast<std::size_t>(n);
            c.last_progress = now;
        }
        c.out.clear();
        c.out_at = 0;
        // An idle keep-alive connection has the head's time from the end of its answer.
        if (c.state == State::head && c.in.empty()) {
            c.since = now;
            c.deadline = now + limits.head_time;
        }
        if (c.close_when_sent && c.state != State::closing) {
            ::shutdown(c.fd, SHUT_WR);
            // Once the last answer is out, the write side is shut and input is dropped. The client
            // then has two seconds to close before the loop does.
            c.state = State::closing;
            c.in.clear();
            c.deadline = now + std::chrono::seconds(2);
        }
        return true;
    }

    void take_mail(Clock::time_point now) {
        std::vector<std::pair<std::uint64_t, Response>> replies;
        std::vector<std::string> broadcasts;
        {
            // Swaps the queues out under the lock, so posting threads wait only for the swap.
            std::lock_guard lock(mailbox->mu);
            replies.swap(mailbox->replies);
            broadcasts.swap(mailbox->broadcasts);
        }
        std::uint64_t drained;
        // The eventfd is nonblocking, so the reads stop once its counter is zero.
        while (::read(mailbox->wake_fd, &drained, sizeof drained) > 0) {
        }
        for (auto& [id, r] : replies) {
            auto it = conns.find(id);
            // Replies for connections that are gone, not waiting, or already being closed are
            // dropped.
            if (it == conns.end() || it->second.state != State::waiting || it->second.close_when_sent) continue;
            answer(it->second, std::move(r), now);
            // Pipelined requests waiting behind this one go on.
            if (it->second.state == State::head && !it->second.in.empty()) advance(id, it->second, now);
        }
        // Each broadcast goes out as one chunk to every stream.
        for (const auto& data : broadcasts) to_streams(chunk(data), now);
    }

    void to_streams(const std::string& piece, Clock::time_point now) {
        // close_conn(it++) advances before erasing, so the loop keeps a valid iterator.
        for (auto it = conns.begin(); it != conns.end();) {
            Conn& c = it->second;
            if (c.state == State::streaming) {
                // A reader that falls this far behind is not reading: let it go.
                if (c.pending() + piece.size() > limits.stream_backlog) {
                    close_conn(it++);
                    continue;
                }
                send(c, piece, now);
            }
            ++it;
        }
    }

    void run() {
        // The first keep-alive comes one interval after the loop starts.
        next_keep_alive = Clock::now() + limits.stream_keep_alive;
        std::vector<pollfd> fds;
        std::vector<std::uint64_t> ids;
        while (!stopping) {
            auto now = Clock::now();
            take_mail(now);
            if (now >= next_keep_alive) {
                // A line starting with ':' is a comment in Server-Sent Events, so clients ignore
                // it. It gives each idle stream some traffic every interval.
                to_streams(chunk(": keep-alive\n\n"), now);
                next_keep_alive = now + limits.stream_keep_alive;
            }

            // Time limits.
            Clock::time_point wake_at = next_keep_alive;
            // Connections past their deadline are closed before polling. The earliest remaining
            // deadline sets how long poll may sleep.
            for (auto it = conns.begin(); it != conns.end();) {
                Conn& c = it->second;
                // Waiting and streaming connections have no read deadline; they are timed only
                // while their output is stuck.
                const bool reading = c.state == State::head || c.state == State::body || c.state == State::closing;
                const bool stuck_reading = reading && now >= c.deadline;
                // A write counts as stuck when the socket has taken nothing for write_time since
                // the last progress.
                const bool stuck_writing = c.pending() > 0 && now >= c.last_progress + limits.write_time;
                if (stuck_reading || stuck_writing) {
                    close_conn(it++);
                    continue;
                }
                if (reading) wake_at = std::min(wake_at, c.deadline);
                if (c.pending() > 0) wake_at = std::min(wake_at, c.last_progress + limits.write_time);
                ++it;
            }

            // Runs after the timeouts, so budget freed by closed connections is offered to waiting
            // bodies in the same turn.
            admit_waiting(now);

            fds.clear();
            ids.clear();
            // Index 0 is the wake eventfd and index 1 the listener; connection i of ids sits at i
            // + 2.
            fds.push_back({mailbox->wake_fd, POLLIN, 0});
            fds.push_back({listen_fd, POLLIN, 0});
            for (auto& [id, c] : conns) {
                short events = 0;
                // A body waiting for the budget is not read, nor a head past its limit.
                if (c.state == State::closing ||
                    ((c.state == State::head || c.state == State::body || c.state == State::streaming) &&
                     !c.close_when_sent && room(c) > 0))
                    events |= POLLIN;
                // Pending output asks for POLLOUT in any state.
                if (c.pending() > 0) events |= POLLOUT;
                fds.push_back({c.fd, events, 0});
                ids.push_back(id);
            }
            // duration_cast truncates, so one millisecond is added to wake just after the deadline
            // rather than just before it. The wait is then clamped to 0 to 1000 ms.
            const auto wait =
                std::chrono::duration_cast<std::chrono::milliseconds>(wake_at - now).count() + 1;
            const int ready = ::poll(fds.data(), fds.size(), static_cast<int>(std::clamp<long long>(wait, 0, 1000)));
            if (ready < 0 && errno != EINTR) throw std::runtime_error(std::string("poll: ") + std::strerror(errno));
            // A timeout or an interrupt goes straight to the next turn, where the deadlines are
            // checked.
            if (ready <= 0) continue;
            now = Clock::now();
            for (std::size_t i = 0; i < ids.size(); ++i) {
                const short ev = fds[i + 2].revents;
                if (!ev) continue;
                auto it = conns.find(ids[i]);
                if (it == conns.end()) continue;
                Conn& c = it->second;
                bool keep = true;
                if (ev & (POLLERR | POLLNVAL)) keep = false;
                // Reads only where POLLIN was asked for. A hang-up on a connection that is not
                // being read means the client is gone.
                if (keep && (ev & (POLLIN | POLLHUP)) && (fds[i + 2].events & POLLIN)) {
                    keep = read_from(c);
                    if (keep) keep = advance(ids[i], c, now);
                } else if (keep && (ev & POLLHUP)) {
                    keep = false;
                }
                if (keep && (c.pending() > 0 || (c.close_when_sent && c.state != State::closing)))
                    keep = write_to(c, now);
                // A connection that errs, ends or fails to write is closed here.
                if (!keep) close_conn(it);
            }
            // New connections are taken only after all ready ones were served, as accept_some
            // expects.
            if (fds[1].revents & POLLIN) accept_some(now);
        }
        {
            // From here on, replies and broadcasts from other threads are dropped.
            std::lock_guard lock(mailbox->mu);
            mailbox->closed = true;
        }
        for (auto& [id, c] : conns) ::close(c.fd);
        conns.clear();
        streams = 0;
        strangers = 0;
        body_reserved = 0;
        ::close(listen_fd);
        // With the listener closed, run() throws until bind() is called again.
        listen_fd = -1;
    }
};

LoopServer::LoopServer(Handlers handlers, ServerLimits limits) : loop_(std::make_unique<Loop>()) {
    loop_->handlers = std::move(handlers);
    loop_->limits = limits;
}

// Marks the mailbox closed so that Reply and Broadcast functions still held elsewhere do nothing.
// The mailbox itself lives as long as they do.
LoopServer::~LoopServer() {
    std::lock_guard lock(loop_->mailbox->mu);
    loop_->mailbox->closed = true;
}

void LoopServer::bind(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    // Only the loopback address is bound, so only processes on this machine can connect.
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    // getsockname reads back the port the system chose when port is 0.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 128) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        // errno is saved before close, which may change it.
        const std::string why = std::strerror(errno);
        ::close(fd);
        throw std::runtime_error("cannot bind 127.0.0.1:" + std::to_string(port) + ": " + why);
    }
    loop_->listen_fd = fd;
    loop_->port = ntohs(a.sin_port);
}

int LoopServer::port() const { return loop_->port; }

void LoopServer::run() {
    if (loop_->listen_fd < 0) throw std::runtime_error("the server is not bound");
    loop_->run();
}

// Sets the flag and wakes poll, so the loop ends within one turn. If stop() comes first, a bound
// server's run() returns without serving.
void LoopServer::stop() {
    loop_->stopping = true;
    loop_->mailbox->wake();
}

// The returned function holds the mailbox, not the server, so it may be called from any thread
// even after the server has gone; it then does nothing.
LoopServer::Broadcast LoopServer::broadcaster() const {
    return [box = loop_->mailbox](std::string data) { box->broadcast(std::move(data)); };
}

}  // namespace orvane::devhost
