#pragma once
// One bandwidth limit shared by every game transfer. Pacing is a virtual clock:
// each chunk books its cost on one schedule and waits until its slot ends; idle
// time earns no credit and a change of limit forgets the backlog.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>

namespace orvane {

class Throttle {
public:
    using Clock = std::chrono::steady_clock;

    // Megabits per second (1 Mbps = 125,000 bytes per second); 0 lifts the limit.
    void set_limit(std::uint32_t mbps);
    // Bytes per second, 0 for none.
    std::uint64_t limit() const { return limit_.load(std::memory_order_relaxed); }

    // Books `bytes` at `now` and returns the instant until which the caller must
    // hold the chunk, or nothing when there is no limit.
    std::optional<Clock::time_point> reserve(std::uint64_t bytes, Clock::time_point now);

    // Called by a transfer for every chunk it receives, before it does anything
    // else with it. Sleeps the calling (transfer) thread until the chunk's slot
    // ends and returns that instant (`arrived` when there is no limit).
    //
    // `arrived` is when the chunk came off the network. A chunk that was already
    // waiting in the transfer's queue while the previous one slept books from the
    // end of the schedule, so the scheduler's own wake-up latency is never counted
    // as idle time; a chunk that arrives late still gets no credit.
    Clock::time_point wait(std::uint64_t bytes, Clock::time_point arrived);
    Clock::time_point wait(std::uint64_t bytes) { return wait(bytes, Clock::now()); }

    // The end of the schedule, for tests and diagnostics.
    std::optional<Clock::time_point> next_free() const;

    // Every byte that has come out of wait(), counted when its wait ends (at
    // once without a limit): the combined delivered rate, for diagnostics.
    std::uint64_t passed() const { return passed_.load(std::memory_order_relaxed); }

private:
    std::atomic<std::uint64_t> limit_{0};
    std::atomic<std::uint64_t> passed_{0};
    mutable std::mutex mu_;
    std::optional<Clock::time_point> next_free_;
};

}  // namespace orvane
