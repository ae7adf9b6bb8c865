/*
 * Measures speed for SpeedWindow by appending each sample, trimming samples older than kSpan while
 * more than two remain, and dividing the bytes gained since the oldest remaining sample by the
 * seconds since it.
 */
#include "api/meter.h"

#include <cstdint>

namespace orvane {

std::uint64_t SpeedWindow::sample(Clock::time_point now, std::uint64_t downloaded) {
    samples_.emplace_back(now, downloaded);
    while (samples_.size() > 2 && now - samples_.front().first > kSpan) samples_.pop_front();
    const auto& [then, before] = samples_.front();
    const double span = std::chrono::duration<double>(now - then).count();
    if (span < 0.2) return 0;
    // For example, 1,000,000 bytes more than the oldest sample over 2 s gives 500000.
    const double rate = (static_cast<double>(downloaded) - static_cast<double>(before)) / span;
    if (!(rate > 0)) return 0;
    // 2^64 as a double; anything at or above it does not fit.
    if (rate >= 18446744073709551616.0) return UINT64_MAX;
    return static_cast<std::uint64_t>(rate);
}

}  // namespace orvane
