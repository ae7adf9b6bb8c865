#pragma once
// The launcher's one HTTP client. One network thread owns a curl multi handle
// and with it the connection pool, the DNS cache and the TLS session cache, so
// every request to a host reuses the connections earlier requests opened.
// Callers on their own threads submit a request, get the status and headers,
// then pull the body in chunks from a small bounded queue; while the queue is
// full the transfer is paused, so a slow consumer (a throttled download, a slow
// disk) holds back only its own transfer and dropping a response at any chunk
// frees its connection at once.
#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/config.h"

namespace orvane::http {

// A failure of the HTTP client. `transport`: no answer or no complete answer
// (connection, name resolution, TLS, time-out, a silent server, redirects, a
// body cut short).
// `decode`: the body arrived but is not what the caller expected.
struct Error : std::runtime_error {
    enum class Kind { transport, decode };
    Error(Kind k, const std::string& text) : std::runtime_error(text), kind(k) {}
    Kind kind;
};

// A wait given up because the caller asked (`Interrupt` answered true): the
// transfer has been dropped. Not a failure of the client.
struct Interrupted : std::exception {
    const char* what() const noexcept override { return "the wait was interrupted"; }
};

// Asked while a caller waits for an answer or the next piece of a body, at
// least every kInterruptCheck; true gives up the wait. Empty: never.
using Interrupt = std::function<bool()>;
inline constexpr std::chrono::milliseconds kInterruptCheck{100};

using Headers = std::vector<std::pair<std::string, std::string>>;

// Redirects followed in a row before the request fails.
inline constexpr int kMaxRedirects = 10;

// Bytes of a body that may wait unread before its transfer is paused (one more
// chunk of at most 16 KiB may be in the queue when the pause begins). A request
// with a larger receive buffer may hold two of its chunks.
inline constexpr std::size_t kBodyQueueLimit = 128 * 1024;

struct Request {
    std::string method = "GET";
    std::string url;
    // Added to the defaults; an `Accept` here replaces the default "*/*".
    Headers headers;
    std::optional<std::string> body;
    // Limit for the whole exchange, from sending until the body is complete.
    std::optional<std::chrono::milliseconds> timeout;
    // Sent as "Authorization: Bearer ...", only to the origin of `url`: once a
    // redirect leads to another host, port or scheme the rest of the chain goes
    // without it, even back on the origin. Never printed.
    std::optional<std::string> bearer;
    // How much is read from the connection at once (default 16 KiB). Above the
    // default, pieces that wait unread are joined into chunks of up to this
    // size, so a large body on a fast link takes fewer hand-overs to the reader.
    std::optional<std::size_t> receive_buffer;
};

// What the client takes from the host's configuration, per request: requests
// with different settings never share a connection whose TLS roots differ.
struct Settings {
    std::chrono::milliseconds connect_timeout{15000};
    std::string extra_ca_pem;  // trusted next to the built-in roots
    // A transfer from which no byte arrives for this long (before the answer's
    // head or inside its body) fails. A transfer held back because its reader
    // lags is not silent.
    std::chrono::milliseconds stall_limit{30000};

    static Settings from(const AppConfig& config) {
        return {config.connect_timeout, config.extra_ca_pem, config.stall_timeout};
    }
};

struct Transfer;
class Client;

// An answer whose status and headers have arrived; the body follows in chunks.
// Destroying it (or cancel()) drops the transfer at once.
class Response {
public:
    Response(Response&&) noexcept;
    Response& operator=(Response&&) noexcept;
    ~Response();

    long status() const { return status_; }
    const Headers& headers() const { return headers_; }
    // The address that gave this answer (the last of a redirect chain).
    const std::string& url() const { return url_; }
    // True when the request that got this answer carried the bearer token.
    bool sent_bearer() const { return sent_bearer_; }
    // The first value of the header `name` (compared without case), if any.
    std::optional<std::string> header(std::string_view name) const;

    // The next piece of the body, or nothing once the body is complete.
    // Throws Error (transport) when the body cannot be received whole, and
    // Interrupted when `interrupt` says so before the piece arrives.
    std::optional<std::string> next_chunk(const Interrupt& interrupt = {});

    // The same, with the instant the piece came off the network (a throttled
    // reader books queued pieces from when they arrived, not from when it woke).
    struct Chunk {
        std::string bytes;
        std::chrono::steady_clock::time_point arrived;
    };
    std::optional<Chunk> next_timed_chunk(const Interrupt& interrupt = {});
    // The rest of the body. Throws Error: transport, or decode when the body is
    // longer than `limit` (read no further than that).
    std::string read_all(std::size_t limit = std::numeric_limits<std::size_t>::max());
    // Drops the transfer; next_chunk() then throws.
    void cancel();
    // Bytes received and not yet taken (diagnostics and tests).
    std::size_t buffered() const;

private:
    friend class Client;
    Response(std::shared_ptr<Transfer> t, long status, Headers headers);

    std::shared_ptr<Transfer> transfer_;
    long status_ = 0;
    Headers headers_;
    std::string url_;
    bool sent_bearer_ = false;
};

class Client {
public:
    // The process-wide client, created on first use (also when the first
    // requests race) and kept until the process ends.
    static Client& shared();

    // Sends and waits for the final answer's status and headers. Redirects
    // (301, 302, 303, 307, 308 with a Location) are followed here, at most
    // kMaxRedirects in a row, never from https to anything else; 303, and 301
    // or 302 after a POST, continue as a GET without the body. Throws Error
    // (transport) when no answer arrives, Interrupted when `interrupt` says so.
    Response send(const Request& request, const Settings& settings, const Interrupt& interrupt = {});

    struct Impl;
    ~Client();

private:
    Client();
    // One request, no redirect followed.
    Response send_one(const Request& request, const Settings& settings, const Interrupt& interrupt);
    std::shared_ptr<Impl> impl_;
};

// Sends with the process-wide client.
inline Response send(const Request& request, const Settings& settings, const Interrupt& interrupt = {}) {
    return Client::shared().send(request, settings, interrupt);
}

}  // namespace orvane::http
