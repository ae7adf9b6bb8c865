#include "gtk/channel.h"

#include <glib.h>

#include <iostream>

#include "base/json.h"
#include "gtk/window.h"

namespace orvane::window {

void post_to_main(std::function<void()> fn) {
    // Idle sources of one priority run in the order they were added, so events
    // and answers reach the page in the order they were sent.
    auto* box = new std::function<void()>(std::move(fn));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        box, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

void WindowChannel::emit(std::string_view name, const Json& payload) {
    std::string text;
    try {
        text = json::compact(payload);
    } catch (const std::exception& e) {
        // A payload that cannot be written is a defect of its sender, not a reason to stop.
        std::cerr << "orvane: event " << name << " dropped: " << e.what() << "\n";
        return;
    }
    post_to_main([link = link_, name = std::string(name), text = std::move(text)] {
        if (link->window) link->window->deliver_event(name, text);
    });
}

void WindowChannel::request_exit(int code) {
    post_to_main([link = link_, code] {
        if (link->window)
            link->window->quit(code);
        else
            link->pending_exit = code;
    });
}

void WindowChannel::attach(LauncherWindow* window) {
    link_->window = window;
    if (link_->pending_exit) window->quit(*link_->pending_exit);
    link_->pending_exit.reset();
}

void WindowChannel::detach(LauncherWindow* window) {
    if (link_->window == window) link_->window = nullptr;
}

}  // namespace orvane::window
