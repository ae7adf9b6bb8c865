#pragma once
// Waits for something that another thread or program does: asks `done` again
// every `step` until it holds, for at most `limit`. Bounded, and never a
// measure of time; false when it never held.
#include <chrono>
#include <thread>

namespace orvane::testing {

template <class Done>
bool eventually(Done&& done, std::chrono::milliseconds limit = std::chrono::seconds(30),
                std::chrono::milliseconds step = std::chrono::milliseconds(5)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(step);
    }
    return true;
}

}  // namespace orvane::testing
