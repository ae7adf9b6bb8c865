#pragma once
// The game-progress event: what a running install, update or verification is
// doing, sent to the interface as it goes.
#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "app/core.h"
#include "app/json.h"

namespace orvane {

enum class InstallPhase { checking, downloading, paused, verifying, waiting_for_game, installing };

// "checking", "downloading", "paused", "verifying", "waiting_for_game", "installing".
const char* phase_name(InstallPhase phase);

struct GameProgress {
    std::string slug;
    std::string phase;  // phase_name of an InstallPhase
    std::uint64_t downloaded = 0;
    std::optional<std::uint64_t> total;  // null when unknown
    std::uint64_t bytes_per_second = 0;  // 0 outside transfers
};

namespace json {
template <>
struct Record<GameProgress> {
    static constexpr auto fields() {
        return std::tuple{required("slug", &GameProgress::slug), required("phase", &GameProgress::phase),
                          required("downloaded", &GameProgress::downloaded), optional("total", &GameProgress::total),
                          required("bytes_per_second", &GameProgress::bytes_per_second)};
    }
};
}  // namespace json

inline constexpr std::string_view kGameProgressEvent = "game-progress";

// Sends one game-progress event; a failure to deliver it is ignored, since
// progress is only ever a view of work that goes on regardless.
void emit_progress(const Core& core, std::string_view slug, InstallPhase phase, std::uint64_t downloaded,
                   std::optional<std::uint64_t> total, std::uint64_t bytes_per_second);

// The speed shown during a transfer: bytes over the last few seconds, so a
// stall shows at once and one slow chunk does not. Time is passed in.
class SpeedWindow {
public:
    using Clock = std::chrono::steady_clock;
    // Samples older than this are dropped while more than two remain.
    static constexpr std::chrono::seconds kSpan{4};

    // Adds (now, downloaded) and returns bytes per second over the window; 0
    // until the window spans 200 ms, and 0 when the count went backwards.
    std::uint64_t sample(Clock::time_point now, std::uint64_t downloaded);
    // After a pause the old samples would count the pause as slow transfer.
    void clear() { samples_.clear(); }

private:
    std::deque<std::pair<Clock::time_point, std::uint64_t>> samples_;
};

// At most one progress event per transfer every 200 ms: the first chunk is
// reported at once, later ones once 200 ms have passed since the last report.
class ProgressPacer {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kInterval{200};

    explicit ProgressPacer(Clock::time_point start) : last_(start - std::chrono::seconds(1)) {}
    // True (and the report counted as made at `now`) when a report is due.
    bool due(Clock::time_point now) {
        if (now - last_ < kInterval) return false;
        last_ = now;
        return true;
    }

private:
    Clock::time_point last_;
};

}  // namespace orvane
