/*
 * Turns install phases into the names the interface receives, sends progress events while ignoring
 * delivery errors, and measures transfer speed over a sliding window of samples.
 */
#include "games/progress.h"

namespace orvane {

const char* phase_name(InstallPhase phase) {
    switch (phase) {
        case InstallPhase::checking: return "checking";
        case InstallPhase::downloading: return "downloading";
        case InstallPhase::paused: return "paused";
        case InstallPhase::verifying: return "verifying";
        case InstallPhase::waiting_for_game: return "waiting_for_game";
        case InstallPhase::installing: return "installing";
    }
    // Reached only for a value outside the named enumerators; it falls back to the installing
    // name.
    return "installing";
}

void emit_progress(const Core& core, std::string_view slug, InstallPhase phase, std::uint64_t downloaded,
                   std::optional<std::uint64_t> total, std::uint64_t bytes_per_second) {
    GameProgress p{std::string(slug), phase_name(phase), downloaded, total, bytes_per_second};
    try {
        core.emit(kGameProgressEvent, json::write(p));
    } catch (const std::exception&) {
    }
}

std::uint64_t SpeedWindow::sample(Clock::time_point now, std::uint64_t downloaded) {
    samples_.emplace_back(now, downloaded);
    while (samples_.size() > 2 && now - samples_.front().first > kSpan) samples_.pop_front();
    const auto& [then, before] = samples_.front();
    const double span = std::chrono::duration<double>(now - then).count();
    if (span < 0.2) return 0;
    // The rate is the bytes gained since the oldest kept sample, divided by that sample's age. For
    // example, 1,000,000 bytes over 2.5 s gives 400000. A count that went down gives a negative
    // rate, which the next check turns into 0.
    const double rate = (static_cast<double>(downloaded) - static_cast<double>(before)) / span;
    if (!(rate > 0)) return 0;
    // 2^64 as a double; anything at or above it does not fit.
    if (rate >= 18446744073709551616.0) return UINT64_MAX;
    return static_cast<std::uint64_t>(rate);
}

}  // namespace orvane
