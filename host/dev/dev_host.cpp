#include "dev/dev_host.h"

#include <httplib.h>

#include <condition_variable>
#include <deque>
#include <future>
#include <list>
#include <mutex>
#include <random>

#include "app/bridge.h"
#include "app/embedded.h"
#include "app/json.h"
#include "host_common/content.h"

namespace orvane {
const EmbeddedFile* orvane_ui_find(std::string_view path);
}

namespace orvane::devhost {

namespace {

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
    for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

// Fans events out to every open /events stream.
class EventHub : public platform::EventSink {
public:
    struct Subscriber {
        std::deque<std::string> queue;
    };

    void emit(std::string_view name, const Json& payload) override {
        std::string frame = "event: " + std::string(name) + "\ndata: " + json::compact(payload) + "\n\n";
        {
            std::lock_guard lock(mu_);
            for (auto& s : subscribers_) s->queue.push_back(frame);
        }
        cv_.notify_all();
    }

    std::shared_ptr<Subscriber> subscribe() {
        auto s = std::make_shared<Subscriber>();
        std::lock_guard lock(mu_);
        subscribers_.push_back(s);
        return s;
    }

    void unsubscribe(const std::shared_ptr<Subscriber>& s) {
        std::lock_guard lock(mu_);
        subscribers_.remove(s);
    }

    // Frames waiting for `s`, after waiting up to `timeout` for one; empty on time-out or close.
    std::deque<std::string> take(const std::shared_ptr<Subscriber>& s, std::chrono::milliseconds timeout) {
        std::unique_lock lock(mu_);
        cv_.wait_for(lock, timeout, [&] { return closed_ || !s->queue.empty(); });
        std::deque<std::string> out;
        out.swap(s->queue);
        return out;
    }

    bool closed() {
        std::lock_guard lock(mu_);
        return closed_;
    }

    void close() {
        {
            std::lock_guard lock(mu_);
            closed_ = true;
        }
        cv_.notify_all();
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::list<std::shared_ptr<Subscriber>> subscribers_;
    bool closed_ = false;
};

class ServerExit : public platform::ExitRequest {
public:
    explicit ServerExit(DevHost* host) : host_(host) {}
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
    std::mutex at_once_mu;  // commands that run at once never overlap
    httplib::Server server;
    int port = 0;

    bool host_allowed(const httplib::Request& req) const {
        const std::string p = std::to_string(port);
        const std::string host = req.get_header_value("Host");
        if (host != "127.0.0.1:" + p && host != "localhost:" + p) return false;
        if (req.has_header("Origin")) {
            const std::string origin = req.get_header_value("Origin");
            if (origin != "http://127.0.0.1:" + p && origin != "http://localhost:" + p) return false;
        }
        return true;
    }

    bool cookie_token(const httplib::Request& req) const {
        const std::string cookies = req.get_header_value("Cookie");
        const std::string key = "orvane_token=";
        for (std::size_t pos = 0; pos < cookies.size();) {
            auto end = cookies.find(';', pos);
            std::string item = cookies.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
            while (!item.empty() && item.front() == ' ') item.erase(0, 1);
            if (item.rfind(key, 0) == 0 && same_token(item.substr(key.size()), token)) return true;
            if (end == std::string::npos) break;
            pos = end + 1;
        }
        return false;
    }

    bool query_token(const httplib::Request& req) const {
        return req.has_param("token") && same_token(req.get_param_value("token"), token);
    }

    static void deny(httplib::Response& res, int status, const char* why) {
        res.status = status;
        res.set_content(why, "text/plain");
    }

    void routes() {
        server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
            if (!host_allowed(req)) {
                deny(res, 403, "Forbidden host or origin.");
                return httplib::Server::HandlerResponse::Handled;
            }
            return httplib::Server::HandlerResponse::Unhandled;
        });

        server.Post("/invoke", [this](const httplib::Request& req, httplib::Response& res) {
            if (!same_token(req.get_header_value("X-Orvane-Token"), token)) return deny(res, 401, "Missing or wrong token.");
            Json body;
            try {
                body = json::parse(req.body);
            } catch (const json::Error& e) {
                res.status = 400;
                res.set_content(json::compact(Json{{"err", std::string("invalid request: ") + e.what()}}), "application/json");
                return;
            }
            if (!body.is_object() || !body.contains("cmd") || !body["cmd"].is_string()) {
                res.status = 400;
                res.set_content(json::compact(Json{{"err", "invalid request: expected {\"cmd\": NAME, \"args\": {...}}"}}),
                                "application/json");
                return;
            }
            const Json args = body.contains("args") ? body["args"] : Json(nullptr);
            auto promise = std::make_shared<std::promise<Outcome>>();
            auto answer = promise->get_future();
            {
                std::lock_guard lock(at_once_mu);
                bridge->invoke(body["cmd"].get<std::string>(), args,
                               [promise](Outcome o) { promise->set_value(std::move(o)); });
            }
            Outcome o = answer.get();
            Json reply = Json::object();
            reply[o.ok ? "ok" : "err"] = std::move(o.value);
            std::string text;
            try {
                text = json::compact(reply);
            } catch (const json::Error& e) {
                text = json::compact(Json{{"err", std::string("unserialisable answer: ") + e.what()}});
            }
            res.set_content(text, "application/json");
        });

        server.Get("/events", [this](const httplib::Request& req, httplib::Response& res) {
            if (!query_token(req) && !cookie_token(req)) return deny(res, 401, "Missing or wrong token.");
            auto sub = events->subscribe();
            auto hub = events;
            res.set_header("Cache-Control", "no-store");
            res.set_chunked_content_provider(
                "text/event-stream",
                [hub, sub, first = true](std::size_t, httplib::DataSink& sink) mutable {
                    if (first) {
                        first = false;
                        const std::string hello = ": connected\n\n";
                        return sink.write(hello.data(), hello.size());
                    }
                    auto frames = hub->take(sub, std::chrono::seconds(15));
                    if (hub->closed()) {
                        sink.done();
                        return true;
                    }
                    if (frames.empty()) frames.push_back(": keep-alive\n\n");
                    for (const auto& f : frames)
                        if (!sink.write(f.data(), f.size())) return false;
                    return true;
                },
                [hub, sub](bool) { hub->unsubscribe(sub); });
        });

        server.Get(R"(/(.*))", [this](const httplib::Request& req, httplib::Response& res) {
            std::string path = req.matches[1];
            if (path.empty()) path = "index.html";
            const bool page = path == "index.html";
            // The page itself is opened with ?token=; it leaves a cookie for the files it loads.
            if (page && query_token(req)) {
                res.set_header("Set-Cookie", "orvane_token=" + token + "; Path=/; HttpOnly; SameSite=Strict");
            } else if (!query_token(req) && !cookie_token(req)) {
                return deny(res, 401, "Missing or wrong token.");
            }
            const EmbeddedFile* f = orvane_ui_find(path);
            if (!f) return deny(res, 404, "Not found.");
            res.set_header("Content-Security-Policy", std::string(host_common::kContentSecurityPolicy));
            res.set_header("Cache-Control", "no-store");
            res.set_header("X-Content-Type-Options", "nosniff");
            res.set_content(std::string(f->bytes()), std::string(host_common::content_type(path)));
        });
    }
};

DevHost::DevHost(Options options) : impl_(std::make_unique<Impl>()) {
    impl_->options = std::move(options);
    impl_->exit = std::make_shared<ServerExit>(this);
    auto plat = platform::system_platform(impl_->options.credentials, impl_->events, impl_->exit);
    impl_->core = std::make_unique<Core>(impl_->options.config, std::move(plat));
    impl_->bridge = std::make_unique<Bridge>(*impl_->core);
    // Long commands and event streams each hold a server thread.
    impl_->server.new_task_queue = [] { return new httplib::ThreadPool(64); };
    impl_->routes();
}

DevHost::~DevHost() {
    stop();
    impl_->core->tasks.wait_idle();
}

void DevHost::bind() {
    int p = impl_->options.port;
    if (p == 0) {
        p = impl_->server.bind_to_any_port("127.0.0.1");
        if (p < 0) throw std::runtime_error("cannot bind 127.0.0.1");
    } else if (!impl_->server.bind_to_port("127.0.0.1", p)) {
        throw std::runtime_error("cannot bind 127.0.0.1:" + std::to_string(p));
    }
    impl_->port = p;
    setup(*impl_->core);
}

int DevHost::port() const { return impl_->port; }
const std::string& DevHost::token() const { return impl_->token; }
std::string DevHost::page_url() const {
    return "http://127.0.0.1:" + std::to_string(impl_->port) + "/?token=" + impl_->token;
}

int DevHost::run() {
    impl_->server.listen_after_bind();
    return impl_->exit->code_;
}

Core& DevHost::core() { return *impl_->core; }

void DevHost::stop() {
    impl_->events->close();
    impl_->server.stop();
}

}  // namespace orvane::devhost
