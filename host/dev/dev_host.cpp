/*
 * Serves the launcher's interface and command bridge from a loopback HTTP server: embedded
 * interface files by GET, commands by POST to /invoke, and events as a Server-Sent Events stream
 * at /events. Each request's head is checked before its body is read: Host and any Origin must
 * name the loopback port, and /invoke and /events need the per-run random token. Accepted commands
 * are queued on one CommandThread, which runs them in order through the Bridge and answers with
 * JSON. Core events reach open streams through EventHub, which is attached to the server's
 * broadcaster. bind() must come before run().
 */
#include "dev/dev_host.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <functional>
#include <iostream>
#include <mutex>
#include <optional>
#include <random>
#include <thread>

#include "app/bridge.h"
#include "app/setup.h"
#include "base/embedded.h"
#include "base/json.h"
#include "dev/loop_server.h"
#include "host_common/content.h"

namespace orvane {
// Looks up an interface file by a path without its leading '/'; a null result becomes a 404.
const EmbeddedFile* orvane_ui_find(std::string_view path);
}

namespace orvane::devhost {

namespace {

// Each of the 32 draws keeps only its low byte, written as two lowercase hex digits (0xa7 becomes
// "a7"), so the token is 64 characters long.
std::string random_token() {
    std::random_device rd;
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    for (int i = 0; i < 32; ++i) {
        unsigned v = rd() & 0xffu;
        out.push_back(hex[v >> 4]);
        out.push_back(hex[v & 15]);
    }
    return out;
}

// Constant-time comparison of a presented token with ours.
bool same_token(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    // Every byte pair is combined into diff, so the loop's time does not depend on where the first
    // mismatch falls; diff stays zero only when all bytes match.
    for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

// Turns every event into a Server-Sent Events frame for the open streams.
class EventHub : public platform::EventSink {
public:
    // Until attach is called, send_ is empty and emit drops every frame.
    void attach(LoopServer::Broadcast send) {
        std::lock_guard lock(mu_);
        send_ = std::move(send);
    }

    void emit(std::string_view name, const Json& payload) override {
        std::string frame;
        try {
            // The name "progress" with the payload {"a":1} gives "event: progress\ndata:
            // {\"a\":1}\n\n". Compact JSON has no raw newline, so one data line holds the whole
            // payload.
            frame = "event: " + std::string(name) + "\ndata: " + json::compact(payload) + "\n\n";
        } catch (const json::Error& e) {
            // A payload that cannot be written is a defect of its sender, not a reason to stop.
            std::cerr << "orvane-devhost: event " << name << " dropped: " << e.what() << "\n";
            return;
        }
        // The frame is built outside the lock; the lock only guards send_, which attach may
        // replace.
        std::lock_guard lock(mu_);
        if (send_) send_(std::move(frame));
    }

private:
    std::mutex mu_;
    LoopServer::Broadcast send_;
};

// The thread that runs invocations one after another, as a window's main
// thread does: commands that run at once never overlap, and a background
// command only starts its task here.
class CommandThread {
public:
    // thread_ is the last member, so mu_, cv_, jobs_ and done_ are constructed before loop()
    // starts using them.
    CommandThread() : thread_([this] { loop(); }) {}
    // join waits for the running job to finish, but jobs still queued are discarded, because loop
    // returns as soon as done_ is set.
    ~CommandThread() {
        {
            std::lock_guard lock(mu_);
            done_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }
    void post(std::function<void()> job) {
        {
            std::lock_guard lock(mu_);
            jobs_.push_back(std::move(job));
        }
        cv_.notify_one();
    }

private:
    void loop() {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock lock(mu_);
                // The predicate covers spurious wakeups and a notify sent before this wait began.
                cv_.wait(lock, [&] { return done_ || !jobs_.empty(); });
                if (done_) return;
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            // The job runs without the lock held, so post can keep queueing while it runs.
            job();
        }
    }

    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> jobs_;
    bool done_ = false;
    std::thread thread_;
};

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool valid_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t n;
        std::uint32_t cp;
        // Lead bytes 0xc0 and 0xc1 are left out because they could only start overlong two-byte
        // forms; 0xf5 and above are left out because they would exceed U+10FFFF.
        if (c >= 0xc2 && c <= 0xdf) {
            n = 1;
            cp = c & 0x1f;
        } else if (c >= 0xe0 && c <= 0xef) {
            n = 2;
            cp = c & 0x0f;
        } else if (c >= 0xf0 && c <= 0xf4) {
            n = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        // The n continuation bytes sit at i+1 through i+n. A lone "\xc3" at the end gives i=0,
        // n=1, size=1, and is refused.
        if (i + n >= s.size()) return false;
        for (std::size_t k = 1; k <= n; ++k) {
            const auto d = static_cast<unsigned char>(s[i + k]);
            if ((d & 0xc0) != 0x80) return false;
            cp = (cp << 6) | (d & 0x3f);
        }
        // E0 80 80 decodes to 0, below 0x800, so it is an overlong form; ED A0 80 decodes to
        // 0xD800, a surrogate.
        if ((n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff))
            return false;
        i += n + 1;
    }
    return true;
}

Response json_response(int status, const Json& value) {
    Response r;
    r.status = status;
    r.content_type = "application/json";
    try {
        r.body = json::compact(value);
    } catch (const json::Error& e) {
        // The status is kept even when the value cannot be written; only the body is replaced with
        // an error object.
        r.body = json::compact(Json{{"err", std::string("unserialisable answer: ") + e.what()}});
    }
    return r;
}

Response invalid_request(const std::string& why) {
    return json_response(400, Json{{"err", "invalid request: " + why}});
}

class ServerExit : public platform::ExitRequest {
public:
    explicit ServerExit(DevHost* host) : host_(host) {}
    // Stopping the server makes run() return, and run() then reports code_.
    void request_exit(int code) override {
        code_ = code;
        host_->stop();
    }
    std::atomic<int> code_{0};

private:
    DevHost* host_;
};

}  // namespace

struct DevHost::Impl {
    Options options;
    std::string token = random_token();
    std::shared_ptr<EventHub> events = std::make_shared<EventHub>();
    std::shared_ptr<ServerExit> exit;
    std::unique_ptr<Core> core;
    std::unique_ptr<Bridge> bridge;
    std::unique_ptr<LoopServer> server;
    std::unique_ptr<CommandThread> commands;

    bool host_allowed(const Request& req) const {
        const std::string p = std::to_string(server->port());
        const std::string* host = req.header("host");
        if (!host || (*host != "127.0.0.1:" + p && *host != "localhost:" + p)) return false;
        if (const std::string* origin = req.header("origin"))
            if (*origin != "http://127.0.0.1:" + p && *origin != "http://localhost:" + p) return false;
        return true;
    }

    bool query_token(const Request& req) const {
        auto t = req.param("token");
        return t && same_token(*t, token);
    }

    bool header_token(const Request& req) const {
        const std::string* t = req.header("x-orvane-token");
        return t && same_token(*t, token);
    }

    // Everything that can be decided from the head, before a byte of the body
    // is read, on every path. The token is never a cookie: a browser sends a
    // cookie of 127.0.0.1 to every port of it, so any other local server the
    // player's browser visits would receive it. The page gets it once, in the
    // address this host prints, and sends it as a header (commands) or in the
    // event stream's address (EventSource sends no headers of its own). The
    // interface's files hold no secret and need no token.
    LoopServer::Verdict check_head(const Request& req) const {
        LoopServer::Verdict v;
        if (!host_allowed(req)) {
            v.refusal = Response::text(403, "Forbidden host or origin.");
            return v;
        }
        // Two token headers are refused outright, so the verdict never depends on which copy
        // header() reports.
        const auto tokens = std::count_if(req.headers.begin(), req.headers.end(),
                                          [](const auto& kv) { return kv.first == "x-orvane-token"; });
        if (tokens > 1) {
            v.refusal = Response::text(400, "More than one token.");
            return v;
        }
        // The token in the query counts only on /events. Elsewhere only the header counts, and
        // static files may come back untrusted without being refused.
        v.trusted = header_token(req) || (req.path == "/events" && query_token(req));
        if ((req.path == "/invoke" || req.path == "/events") && !v.trusted) {
            v.refusal = Response::text(401, "Missing or wrong token.");
        } else if (req.path == "/invoke") {
            // Any Content-Encoding other than identity is refused before the body is read.
            if (const std::string* enc = req.header("content-encoding"); enc && *enc != "identity")
                v.refusal = Response::text(415, "Send the body uncompressed.");
        }
        return v;
    }

    void handle(Request req, LoopServer::Reply reply) {
        if (req.path == "/invoke") {
            if (req.method != "POST") return reply(Response::text(405, "POST a command here."));
            // The body and the reply move into the job, so the server thread returns at once and
            // the answer is sent from the command thread once the bridge calls back.
            commands->post([this, body = std::move(req.body), reply = std::move(reply)]() mutable {
                invoke(body, std::move(reply));
            });
            return;
        }
        if (req.method != "GET") return reply(Response::text(405, "Method not allowed."));
        if (req.path == "/events") {
            Response r;
            r.event_stream = true;
            r.content_type = "text/event-stream";
            r.headers = {{"Cache-Control", "no-store"}};
            // A line starting with ':' is an event-stream comment that clients ignore; it gives
            // the stream its first bytes.
            r.body = ": connected\n\n";
            return reply(std::move(r));
        }
        // "/" maps to "index.html", and "/app.js" maps to "app.js".
        std::string path = req.path.substr(1);
        if (path.empty()) path = "index.html";
        Response r;
        const EmbeddedFile* f = orvane_ui_find(path);
        if (!f) return reply(Response::text(404, "Not found."));
        r.headers.emplace_back("Content-Security-Policy", std::string(host_common::kContentSecurityPolicy));
        r.headers.emplace_back("Cache-Control", "no-store");
        r.headers.emplace_back("X-Content-Type-Options", "nosniff");
        r.headers.emplace_back("Referrer-Policy", "no-referrer");
        r.content_type = std::string(host_common::content_type(path));
        r.body = std::string(f->bytes());
        reply(std::move(r));
    }

    // On the command thread.
    void invoke(const std::string& text, LoopServer::Reply reply) {
        // Checked before parsing, so a body that is not valid UTF-8 gets its own message instead
        // of a parser error.
        if (!valid_utf8(text)) return reply(invalid_request("the body is not UTF-8 text"));
        Json body;
        try {
            body = json::parse(text);
        } catch (const json::Error& e) {
            return reply(invalid_request(e.what()));
        }
        if (!body.is_object() || !body.contains("cmd") || !body["cmd"].is_string())
            return reply(invalid_request("expected {\"cmd\": NAME, \"args\": {...}}"));
        // A missing "args" is passed on as null.
        const Json args = body.contains("args") ? body["args"] : Json(nullptr);
        // The status is 200 whatever the outcome; only the malformed requests above get 400.
        bridge->invoke(body["cmd"].get<std::string>(), args, [reply = std::move(reply)](const Outcome& o) {
            Response r;
            r.status = 200;
            r.content_type = "application/json";
            r.body = reply_text(o);
            reply(std::move(r));
        });
    }
};

DevHost::DevHost(Options options) : impl_(std::make_unique<Impl>()) {
    impl_->options = std::move(options);
    // The exit handler and the event hub must exist before the platform, which is given both.
    impl_->exit = std::make_shared<ServerExit>(this);
    auto plat = platform::system_platform(impl_->options.credentials, impl_->events, impl_->exit);
    impl_->core = std::make_unique<Core>(impl_->options.config, std::move(plat));
    impl_->bridge = std::make_unique<Bridge>(*impl_->core);
    // The handlers capture the raw Impl pointer. Impl owns the server, so the server and its
    // handlers are destroyed no later than Impl.
    Impl* impl = impl_.get();
    impl_->server = std::make_unique<LoopServer>(LoopServer::Handlers{
        [impl](const Request& req) { return impl->check_head(req); },
        [impl](Request req, LoopServer::Reply reply) { impl->handle(std::move(req), std::move(reply)); }});
    impl_->events->attach(impl_->server->broadcaster());
    impl_->commands = std::make_unique<CommandThread>();
}

// The order matters: stopping the server ends new requests, resetting commands joins the command
// thread, and only then does it wait for background tasks the commands may have started.
DevHost::~DevHost() {
    stop();
    impl_->commands.reset();
    impl_->core->tasks.wait_idle();
}

void DevHost::bind() {
    impl_->server->bind(impl_->options.port);
    setup(*impl_->core);
}

int DevHost::port() const { return impl_->server->port(); }
const std::string& DevHost::token() const { return impl_->token; }
std::string DevHost::page_url() const {
    return "http://127.0.0.1:" + std::to_string(port()) + "/?token=" + impl_->token;
}

// Blocks until stop() is called, then returns the code given to request_exit, or 0 if none was
// given.
int DevHost::run() {
    impl_->server->run();
    return impl_->exit->code_;
}

Core& DevHost::core() { return *impl_->core; }

void DevHost::stop() { impl_->server->stop(); }

}  // namespace orvane::devhost
