#pragma once
// A real HTTP(S) server on 127.0.0.1 for tests, run on its own
// thread and stopped at the end of the test.
#include <httplib.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

namespace orvane::testing {

class Loopback {
public:
    explicit Loopback(std::unique_ptr<httplib::Server> server = std::make_unique<httplib::Server>())
        : server_(std::move(server)) {
        server_->set_keep_alive_max_count(1000);
        // The client keeps idle connections open for reuse, and the server's
        // stop() waits until they time out on its side.
        server_->set_keep_alive_timeout(1);
        // Every connection the server accepts shows up as a new client port.
        server_->set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
            std::lock_guard lock(mu_);
            ports_.insert(req.remote_port);
            return httplib::Server::HandlerResponse::Unhandled;
        });
    }
    ~Loopback() { stop(); }

    httplib::Server& server() { return *server_; }

    // Binds a free port and serves; handlers must be set before.
    void start() {
        port_ = server_->bind_to_any_port("127.0.0.1");
        if (port_ <= 0) throw std::runtime_error("cannot bind a loopback port");
        thread_ = std::thread([this] { server_->listen_after_bind(); });
        // stop() before the accept loop runs would leave it running for ever.
        while (!server_->is_running()) std::this_thread::yield();
    }
    void stop() {
        if (thread_.joinable()) {
            server_->stop();
            thread_.join();
        }
    }

    int port() const { return port_; }
    std::string url(const std::string& path = "", const char* scheme = "http") const {
        return std::string(scheme) + "://127.0.0.1:" + std::to_string(port_) + path;
    }
    std::size_t connections() const {
        std::lock_guard lock(mu_);
        return ports_.size();
    }

private:
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;
    mutable std::mutex mu_;
    std::set<int> ports_;
};

// A loopback port that nothing listens on (a server bound it, then closed it).
inline int unused_port() {
    Loopback probe;
    probe.start();
    const int port = probe.port();
    probe.stop();
    return port;
}

// A handler waits on it until the test opens it (at the latest when the test
// drops its last reference), so a server can hold an answer back without sleeping.
class Gate {
public:
    void wait() {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [&] { return open_; });
    }
    void open() {
        std::lock_guard lock(mu_);
        open_ = true;
        cv_.notify_all();
    }
    // Waits until open or `limit` passed; true when open.
    bool wait_for(std::chrono::milliseconds limit) {
        std::unique_lock lock(mu_);
        return cv_.wait_for(lock, limit, [&] { return open_; });
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    bool open_ = false;
};

}  // namespace orvane::testing
