/*
 * Paces transfers on one shared schedule: reserve books each chunk after the later of now and the
 * schedule's end, and wait sleeps until that booking ends. limit_ and passed_ are read without the
 * lock; next_free_ is guarded by mu_.
 */
#include "throttle/throttle.h"

#include <cmath>
#include <thread>

namespace orvane {

void Throttle::set_limit(std::uint32_t mbps) {
    // The cast to 64 bits keeps large limits from overflowing; 8 Mbps gives 1,000,000 bytes per
    // second.
    limit_.store(static_cast<std::uint64_t>(mbps) * 125'000u, std::memory_order_relaxed);
    std::lock_guard lock(mu_);
    next_free_.reset();
}

std::optional<Throttle::Clock::time_point> Throttle::reserve(std::uint64_t bytes, Clock::time_point now) {
    const std::uint64_t limit = limit_.load(std::memory_order_relaxed);
    if (limit == 0) return std::nullopt;
    // For example, 500,000 bytes at 1,000,000 bytes per second costs 0.5 s, or 500,000,000 ns.
    const double seconds = static_cast<double>(bytes) / static_cast<double>(limit);
    const auto cost = std::chrono::nanoseconds(std::llround(seconds * 1e9));
    std::lock_guard lock(mu_);
    const Clock::time_point start = (next_free_ && *next_free_ > now) ? *next_free_ : now;
    next_free_ = start + cost;
    return next_free_;
}

Throttle::Clock::time_point Throttle::wait(std::uint64_t bytes, Clock::time_point arrived) {
    auto deadline = reserve(bytes, arrived);
    if (deadline) std::this_thread::sleep_until(*deadline);
    passed_.fetch_add(bytes, std::memory_order_relaxed);
    return deadline ? *deadline : arrived;
}

std::optional<Throttle::Clock::time_point> Throttle::next_free() const {
    std::lock_guard lock(mu_);
    return next_free_;
}

}  // namespace orvane
