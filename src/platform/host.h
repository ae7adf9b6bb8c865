#pragma once
// What the host window (or the dev host) does for the core: deliver events to
// the interface and end the application.
#include <string_view>

#include "base/json.h"

namespace orvane::platform {

class EventSink {
public:
    virtual ~EventSink() = default;
    // May be called from any thread; the host marshals to its own.
    virtual void emit(std::string_view name, const Json& payload) = 0;
};

class ExitRequest {
public:
    virtual ~ExitRequest() = default;
    // Asks the event loop to close the window and end the process with `code`.
    virtual void request_exit(int code) = 0;
};

}  // namespace orvane::platform
