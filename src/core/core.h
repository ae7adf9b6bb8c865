#pragma once
// The back end as a host sees it: its configuration, the platform, the shared
// state and the task runner. Created once before the window opens.
#include <atomic>
#include <string_view>

#include "base/config.h"
#include "base/json.h"
#include "base/tasks.h"
#include "core/state.h"
#include "platform/platform.h"

namespace orvane {

struct Core {
    Core(AppConfig c, platform::Platform p) : config(std::move(c)), platform(std::move(p)) {}

    AppConfig config;
    platform::Platform platform;
    Library library;
    PendingUpdate pending_update;
    // The service ended the session (auth's end_session); cleared by the next
    // sign-in or sign-out. Calls that find no token then say it expired.
    std::atomic<bool> session_ended{false};
    TaskRunner tasks;  // last: joins running tasks before the state above goes away

    // Sends an event to the interface (any thread).
    void emit(std::string_view name, const Json& payload) const {
        if (platform.events) platform.events->emit(name, payload);
    }
};

}  // namespace orvane
