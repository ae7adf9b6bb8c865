#pragma once
// orvane-devservice: a local stand-in for the Orvane service (its web API,
// website pages and, later, catalogue and downloads), with switches that let
// tests force faults. Used in-process by tests on a free loopback port and as
// the program `orvane-devservice`.
#include <filesystem>
#include <memory>
#include <string>

#include "devservice/state.h"

namespace orvane::devservice {

struct Options {
    int port = 0;                        // 0: any free port
    std::filesystem::path data_dir;      // where sessions survive a restart; empty: memory only
    std::string cert_path, key_path;     // both set: serve HTTPS with this certificate
    int keep_alive_timeout_seconds = 5;  // tests shorten it: stop() waits for idle connections
};

class DevService {
public:
    explicit DevService(Options options);
    ~DevService();
    DevService(const DevService&) = delete;
    DevService& operator=(const DevService&) = delete;

    // Binds 127.0.0.1 and serves on a thread of its own. Throws std::runtime_error.
    void start();
    void stop();

    int port() const;
    // "http://127.0.0.1:PORT" (https with a certificate), no trailing slash.
    std::string url() const;
    State& state();

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace orvane::devservice
