/*
 * Builds the dev service's HTTP or HTTPS server and the helpers its route files share. Routes
 * added through get and post are wrapped so that each request is first logged in State and then
 * checked against a fault switch for its exact path, which may delay it, add headers, replace the
 * answer or cut it short. Impl owns the State, the server and the listening thread; its
 * constructor registers every area, and a post-routing hook adds a Date header from the State's
 * clock unless a fault asked to leave it out. start binds, runs the accept loop on its own thread
 * and waits until it is running; stop wakes paused faults, stops the server and joins the thread.
 */
#include "devservice/service.h"

#include <atomic>
#include <thread>

#include "devservice/games_catalogue.h"
#include "devservice/routes.h"

namespace orvane::devservice {

// Replaces the five characters that are special in HTML text and quoted attributes; every other
// byte, non-ASCII included, is copied as it is, so "a<b" becomes "a&lt;b".
std::string html_escape(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c;
        }
    }
    return out;
}

// The title is escaped in both places, but body goes in as given, so callers pass markup they
// built and must escape any user text in it themselves.
std::string html_page(const std::string& title, const std::string& body) {
    return "<!doctype html><html><head><meta charset=\"utf-8\"><title>" + html_escape(title) +
           " · Orvane</title><style>body{font-family:sans-serif;max-width:40em;margin:3em auto}"
           ".code{font-size:2em;letter-spacing:.2em;font-family:monospace}</style></head><body><h1>" +
           html_escape(title) + "</h1>" + body + "</body></html>";
}

// Only the exact, case-sensitive prefix "Bearer " counts, and the token is everything after its 7
// characters: "Bearer " alone gives an empty token, while "bearer x" gives nullopt.
std::optional<std::string> bearer_token(const httplib::Request& req) {
    if (!req.has_header("Authorization")) return std::nullopt;
    std::string v = req.get_header_value("Authorization");
    if (v.rfind("Bearer ", 0) != 0) return std::nullopt;
    return v.substr(7);
}

void reply_json(httplib::Response& res, int status, const Json& body) {
    res.status = status;
    res.set_content(body.dump(), "application/json");
}

namespace {

// Internal marker: apply_fault sets it for a no_date fault, and Impl::after removes it again and
// skips the Date header.
constexpr const char* kNoDate = "X-Devservice-No-Date";

// True when a fault answered in place of the handler.
bool apply_fault(State& state, const httplib::Request& req, httplib::Response& res) {
    // Every request is logged, headers and body included, before the fault lookup, so faulted
    // requests show up in the log too.
    RecordedRequest r{req.method, req.path, {}, req.body};
    for (const auto& [k, v] : req.headers) r.headers.emplace(k, v);
    state.record(std::move(r));

    // The lookup matches req.path exactly, not the route pattern, and counts one use; a fault with
    // times 1 hits only the first request.
    auto fault = state.take_fault(req.path);
    if (!fault) return false;
    // pause_for ends early once shut_down has run, so stop() does not wait out a long delay.
    if (fault->delay.count() > 0) state.pause_for(fault->delay);
    if (fault->no_date) res.set_header(kNoDate, "1");
    for (const auto& [k, v] : fault->headers) res.set_header(k, v);
    if (fault->drop) {
        // Announce a body, send half of it, and hang up.
        std::string body = fault->body.value_or(std::string(64, ' '));
        res.status = fault->status.value_or(200);
        res.set_content_provider(body.size(), fault->content_type,
                                 [body](size_t offset, size_t, httplib::DataSink& sink) {
                                     if (offset > 0) return false;
                                     sink.write(body.data(), body.size() / 2);
                                     return true;
                                 });
        return true;
    }
    // A status or a body alone replaces the handler: a missing status means 200, a missing body
    // means an empty one.
    if (fault->status || fault->body) {
        res.status = fault->status.value_or(200);
        res.set_content(fault->body.value_or(""), fault->content_type);
        return true;
    }
    return false;  // only a delay or headers: the real answer follows
}

// The wrapper holds State by reference, so the State must outlive the server; Impl declares state
// before server, which destroys the server first.
Handler guarded(State& state, Handler handler) {
    return [&state, handler = std::move(handler)](const httplib::Request& req, httplib::Response& res) {
        if (!apply_fault(state, req, res)) handler(req, res);
    };
}

}  // namespace

void get(httplib::Server& server, State& state, const std::string& pattern, Handler handler) {
    server.Get(pattern, guarded(state, std::move(handler)));
}

void post(httplib::Server& server, State& state, const std::string& pattern, Handler handler) {
    server.Post(pattern, guarded(state, std::move(handler)));
}

struct DevService::Impl {
    Options options;
    State state;
    std::unique_ptr<httplib::Server> server;
    std::thread thread;
    int port = 0;

    // options is declared before state, so options.data_dir has already been moved in when state
    // reads it.
    explicit Impl(Options o) : options(std::move(o)), state(options.data_dir) {
        if (!options.cert_path.empty() && !options.key_path.empty()) {
            // Both paths must be set for TLS; a certificate or key that fails to load throws here.
            server = std::make_unique<httplib::SSLServer>(options.cert_path.c_str(), options.key_path.c_str());
            if (!server->is_valid()) throw std::runtime_error("cannot load the certificate or its key");
        } else {
            server = std::make_unique<httplib::Server>();
        }
        // Long answers (delays, streamed downloads) must not use up the workers.
        server->new_task_queue = [] { return new httplib::ThreadPool(32); };
        server->set_keep_alive_max_count(1000);
        server->set_keep_alive_timeout(options.keep_alive_timeout_seconds);
        // An answer's headers and its short body go out as separate writes; with
        // Nagle on, the body waits for the client's delayed ACK (40 ms on
        // Linux) before leaving, which a file-by-file update pays per request.
        server->set_tcp_nodelay(true);
        // Runs after every route, so each answer gets a Date taken from state.now(), which follows
        // a clock fixed by a test.
        server->set_post_routing_handler([this](const httplib::Request&, httplib::Response& res) { after(res); });
        // Archives live in data_dir/archives, or the Catalogue gets an empty path when the service
        // keeps nothing on disk.
        state.set_games(std::make_shared<Catalogue>(
            options.data_dir.empty() ? std::filesystem::path() : options.data_dir / "archives"));
        // add_games and add_version stay before add_control, as routes.h asks for their
        // /control/games/, /control/archives/ and /control/version/ switches.
        add_games(*server, state);
        add_link_api(*server, state);
        add_pages(*server, state);
        add_version(*server, state);
        add_control(*server, state);
    }

    void after(httplib::Response& res) {
        if (res.has_header(kNoDate)) {
            res.headers.erase(kNoDate);
            return;
        }
        // A Date header set by a handler or a fault is kept.
        if (!res.has_header("Date")) res.set_header("Date", http_date(state.now()));
    }

    void bind() {
        // With port 0 the system picks a free port; a fixed port that cannot be bound becomes -1,
        // so either failure reaches the throw, which names the port that was asked for.
        if (options.port == 0) {
            port = server->bind_to_any_port("127.0.0.1");
        } else {
            port = server->bind_to_port("127.0.0.1", options.port) ? options.port : -1;
        }
        if (port <= 0) throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(options.port));
    }
};

DevService::DevService(Options options) : impl_(std::make_unique<Impl>(std::move(options))) {}

// Destruction runs stop(), so a service that was never stopped still ends its thread.
DevService::~DevService() { stop(); }

void DevService::start() {
    impl_->bind();
    // listen_after_bind serves on the socket bound above until stop().
    impl_->thread = std::thread([this] { impl_->server->listen_after_bind(); });
    // A stop() before the accept loop runs would be lost.
    while (!impl_->server->is_running()) std::this_thread::yield();
    // The catalogue is told the URL only now that the port is known, so the links it builds name
    // the real port.
    impl_->state.games().set_base(url());
}

void DevService::stop() {
    // shut_down comes first so that workers paused by a delay fault return before the server waits
    // for them.
    impl_->state.shut_down();
    impl_->server->stop();
    if (impl_->thread.joinable()) impl_->thread.join();
}

int DevService::port() const { return impl_->port; }

std::string DevService::url() const {
    // TLS is decided the same way as in the Impl constructor: both paths non-empty.
    bool tls = !impl_->options.cert_path.empty() && !impl_->options.key_path.empty();
    return std::string(tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(impl_->port);
}

State& DevService::state() { return impl_->state; }

}  // namespace orvane::devservice
