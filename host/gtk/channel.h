#pragma once
// Events and exit requests reach the window on the GTK main thread, whichever
// thread sends them. The channel exists before the window (the core is built
// first) and outlives it; what arrives while no window is attached is dropped,
// except an exit request, which the next attached window honours.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/host.h"

namespace orvane::window {

class LauncherWindow;

// Runs `fn` on the GTK main thread, after everything posted before it.
void post_to_main(std::function<void()> fn);

class WindowChannel : public platform::EventSink, public platform::ExitRequest {
public:
    void emit(std::string_view name, const Json& payload) override;
    void request_exit(int code) override;

    // Main thread only.
    void attach(LauncherWindow* window);
    void detach(LauncherWindow* window);

private:
    struct Link {
        LauncherWindow* window = nullptr;
        std::optional<int> pending_exit;
    };
    const std::shared_ptr<Link> link_ = std::make_shared<Link>();
};

}  // namespace orvane::window
