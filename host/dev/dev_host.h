#pragma once
// The back end and the interface served on 127.0.0.1 to any browser:
// POST /invoke for commands (the token in the X-Orvane-Token header), GET
// /events for Server-Sent Events (the token in its address), and the
// interface's own files, which hold no secret, to anyone. The token is never
// set as a cookie. Requests for a foreign Host or from a foreign Origin are
// refused on every path.
#include <filesystem>
#include <memory>
#include <string>

#include "base/config.h"
#include "core/core.h"
#include "platform/platform.h"

namespace orvane::devhost {

struct Options {
    AppConfig config;
    std::shared_ptr<platform::CredentialStore> credentials;
    int port = 0;  // 0: any free port
};

class DevHost {
public:
    explicit DevHost(Options options);
    ~DevHost();

    // Binds 127.0.0.1; throws std::runtime_error when it cannot.
    void bind();
    int port() const;
    const std::string& token() const;
    std::string page_url() const;
    // Serves until stop() or an exit request; returns the exit code.
    int run();
    void stop();

    // The back end behind this host (tests drive events and exit through it).
    Core& core();

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace orvane::devhost
