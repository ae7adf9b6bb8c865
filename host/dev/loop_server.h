#pragma once
// The dev host's HTTP/1.1 server on 127.0.0.1. One thread polls every
// connection, so that no client holds a thread: one that sends slowly or
// nothing is dropped when its time is up, an event stream is a buffer the loop
// fills, and a request whose answer takes minutes is a connection that waits
// for its reply, which may come from any thread.
//
// What it takes: a request head within 5 s (16 KiB at most), then a body with
// a Content-Length of at most 1 MiB within 10 s; a chunked request body is
// refused (411), and so is a head that names its Host, Origin or
// Content-Length more than once (400). A refused request is answered and its
// connection closed without reading its body. Keep-alive and pipelined
// requests are served in order, one at a time per connection.
//
// It is a boundary to every other process of the machine. The head handler
// judges each request from its head alone and says whether it showed the
// credentials (is trusted); a body is read only from a trusted request. A
// connection that has not shown them is a stranger: strangers hold a small
// share of the connections and give way first, oldest first, when a newcomer
// needs a place, so a flood of them never keeps a trusted client out; a
// connection that once showed them keeps its place. What is read for bodies is
// bounded in total: a body waits, unread, until its length fits.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvane::devhost {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct Request {
    std::string method;
    std::string path;   // percent-decoded, without the query
    std::string query;  // as sent, after the '?'
    HeaderList headers;  // names in lower case, values without surrounding blanks
    std::string body;

    // The value of a header (name in lower case); nullptr when absent.
    const std::string* header(std::string_view name) const;
    // A query parameter, percent-decoded.
    std::optional<std::string> param(std::string_view name) const;
};

struct Response {
    int status = 200;
    std::string content_type = "text/plain";
    HeaderList headers;
    std::string body;
    // An event stream: the head and `body` as its first piece go out now, and
    // every broadcast() after that. Refused with 503 beyond the stream limit.
    bool event_stream = false;

    static Response text(int status, std::string body);
};

struct ServerLimits {
    std::size_t max_connections = 256;
    std::size_t max_head = 16 * 1024;
    std::size_t max_body = 1024 * 1024;
    std::chrono::milliseconds head_time{5000};  // from the connection (or the last answer) to the end of the head
    std::chrono::milliseconds body_time{10000};
    std::chrono::milliseconds write_time{10000};  // a client that takes nothing for this long is dropped
    std::size_t max_strangers = 32;  // connections that have not shown the credentials
    std::size_t accept_batch = 8;    // connections taken in per turn of the loop, after reading the others
    std::size_t body_budget = 4 * 1024 * 1024;  // bytes of bodies being read, all connections together
    std::size_t small_body = 64 * 1024;          // bodies up to this size always have...
    std::size_t small_reserve = 1024 * 1024;     // ...this much of the budget kept for them
    std::size_t max_streams = 16;
    std::size_t stream_backlog = 4 * 1024 * 1024;  // bytes an event stream may fall behind
    std::chrono::milliseconds stream_keep_alive{15000};
};

class LoopServer {
public:
    // Answers one request, once, from any thread; after the server has ended
    // or the client has gone it does nothing.
    using Reply = std::function<void(Response)>;
    // What the head handler decides from a request's head.
    struct Verdict {
        std::optional<Response> refusal;  // answers the request unread
        bool trusted = false;             // it showed the credentials
    };
    struct Handlers {
        // On the loop thread at the end of a head, before any byte of the body.
        std::function<Verdict(const Request&)> head;
        // On the loop thread with the whole request; must not block.
        std::function<void(Request, Reply)> request;
    };

    LoopServer(Handlers handlers, ServerLimits limits = {});
    ~LoopServer();
    LoopServer(const LoopServer&) = delete;
    LoopServer& operator=(const LoopServer&) = delete;

    // Binds 127.0.0.1 (port 0: any free one); throws std::runtime_error.
    void bind(int port);
    int port() const;
    // Serves on the calling thread until stop().
    void run();
    // Any thread, also before run().
    void stop();

    // Sends `data` on every open event stream (any thread).
    using Broadcast = std::function<void(std::string data)>;
    Broadcast broadcaster() const;

    struct Mailbox;

private:
    struct Loop;
    std::unique_ptr<Loop> loop_;
};

}  // namespace orvane::devhost
