#pragma once
// The control record of a running install or verification. Shared by the job
// table and the task that runs the job; the flags are written without a lock
// and every change is followed by a notify so that waiting jobs look again.
#include <atomic>

#include "base/tasks.h"

namespace orvane {

struct InstallJob {
    Notifier notifier;
    std::atomic<bool> cancelled{false};  // set once, never cleared
    std::atomic<bool> paused{false};
    std::atomic<bool> applying{false};  // the game's files are being replaced: do not start it
};

}  // namespace orvane
