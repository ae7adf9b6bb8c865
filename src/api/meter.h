#pragma once
// How a transfer is shown while it runs: the speed over the last few seconds
// and reports at a steady pace. Every transfer (a game's archive, the files of
// an update, the launcher's installer) counts its bytes the same way. Time is
// passed in, so tests step through it without sleeping.
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>

namespace orvane {

// The speed shown during a transfer: bytes over the last few seconds, so a
// stall shows at once and one slow chunk does not.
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

// At most one report every `interval`: the first at once, later ones once the
// interval has passed since the last.
class ProgressPacer {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kInterval{200};

    explicit ProgressPacer(Clock::time_point start, std::chrono::milliseconds interval = kInterval)
        : interval_(interval), last_(start - std::chrono::seconds(1) - interval) {}
    // True (and the report counted as made at `now`) when a report is due.
    bool due(Clock::time_point now) {
        if (now - last_ < interval_) return false;
        last_ = now;
        return true;
    }

private:
    std::chrono::milliseconds interval_;
    Clock::time_point last_;
};

// Counts the bytes of one transfer phase and reports (count, speed) through
// its pacer and speed window.
class Meter {
public:
    using Clock = std::chrono::steady_clock;
    using Now = std::function<Clock::time_point()>;
    using Report = std::function<void(std::uint64_t done, std::uint64_t bytes_per_second)>;

    Meter(Now now, std::chrono::milliseconds every, Report report, std::uint64_t done = 0)
        : now_(std::move(now)), report_(std::move(report)), pacer_(now_(), every), every_(every), done_(done) {}

    // Counts `bytes`; reports when a report is due.
    void add(std::uint64_t bytes) {
        done_ += bytes;
        const auto t = now_();
        if (pacer_.due(t)) report_(done_, speed_.sample(t, done_));
    }
    // A new request: its first chunk is reported at once.
    void report_next() { pacer_ = ProgressPacer(now_(), every_); }
    // A new stretch of transfer (after a pause, or a restart from nothing):
    // the next chunk is reported at once and the speed starts afresh, so the
    // pause does not count as slow transfer.
    void restart(std::uint64_t done) {
        done_ = done;
        speed_.clear();
        report_next();
    }
    std::uint64_t done() const { return done_; }

private:
    Now now_;
    Report report_;
    SpeedWindow speed_;
    ProgressPacer pacer_;
    std::chrono::milliseconds every_;
    std::uint64_t done_;
};

}  // namespace orvane
