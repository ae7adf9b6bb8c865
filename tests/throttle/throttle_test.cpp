#include "throttle/throttle.h"

#include <gtest/gtest.h>

namespace orvane {
namespace {

using namespace std::chrono_literals;
using Clock = Throttle::Clock;

const Clock::time_point t0 = Clock::time_point{} + 1000s;

TEST(Throttle, NoLimitNeverWaitsAndBooksNothing) {
    Throttle t;
    EXPECT_FALSE(t.reserve(1 << 20, t0));
    t.set_limit(0);
    EXPECT_FALSE(t.reserve(1 << 20, t0));
    EXPECT_FALSE(t.next_free());
}

TEST(Throttle, OneMbpsHoldsAHundredTwentyFiveThousandBytesForASecond) {
    Throttle t;
    t.set_limit(1);
    EXPECT_EQ(t.limit(), 125'000u);
    EXPECT_EQ(t.reserve(125'000, t0), t0 + 1s);
}

TEST(Throttle, ChunksBookedTogetherQueueBehindEachOther) {
    Throttle t;
    t.set_limit(10);  // 1,250,000 B/s: 16 KiB costs 13.1072 ms
    EXPECT_EQ(t.reserve(16384, t0), t0 + 13'107'200ns);
    EXPECT_EQ(t.reserve(16384, t0), t0 + 26'214'400ns);
}

TEST(Throttle, IdleTimeEarnsNoCredit) {
    Throttle t;
    t.set_limit(10);
    t.reserve(16384, t0);
    const auto later = t0 + 60s;
    EXPECT_EQ(t.reserve(16384, later), later + 13'107'200ns) << "a minute idle still pays the full cost";
}

TEST(Throttle, ChangingTheLimitForgetsTheBacklog) {
    Throttle t;
    t.set_limit(10);
    // 30 seconds of bookings at 10 Mbps.
    for (int i = 0; i < 30; ++i) t.reserve(1'250'000, t0);
    EXPECT_EQ(t.next_free(), t0 + 30s);
    t.set_limit(100);
    EXPECT_FALSE(t.next_free());
    const auto now = t0 + 1s;
    EXPECT_EQ(t.reserve(12'500'000, now), now + 1s) << "starts from now, not from the end of the old queue";
}

TEST(Throttle, LiftingTheLimitLetsTheNextChunksPass) {
    Throttle t;
    t.set_limit(1);
    auto deadline = t.reserve(125'000, t0);
    ASSERT_TRUE(deadline);
    t.set_limit(0);
    EXPECT_FALSE(t.reserve(125'000, t0 + 10ms));
}

TEST(Throttle, CostRoundsToTheNearestNanosecondAndCountsIn64Bits) {
    Throttle t;
    t.set_limit(10000);  // 1,250,000,000 B/s
    EXPECT_EQ(t.limit(), 1'250'000'000u);
    EXPECT_EQ(t.reserve(1, t0), t0 + 1ns) << "0.8 ns rounds to 1";
    t.set_limit(10000);
    EXPECT_EQ(t.reserve(5'000'000'000ull, t0), t0 + 4s) << "5 GB in one booking";
    t.set_limit(3);  // 375,000 B/s: 1 byte = 2666.67 ns
    EXPECT_EQ(t.reserve(1, t0), t0 + 2667ns);
}

}  // namespace
}  // namespace orvane

namespace orvane {
namespace {

// Chunks that were already queued when their predecessor was let through book
// back to back from the end of the schedule: the waiting thread's own wake-up
// latency is not idle time. Arrivals in the past make every deadline past too,
// so nothing here sleeps.
TEST(ThrottleWait, QueuedChunksBookFromTheEndOfTheSchedule) {
    Throttle t;
    t.set_limit(10);
    const auto arrived = Clock::now() - 10s;
    auto released = t.wait(16384, arrived);
    EXPECT_EQ(released, arrived + 13'107'200ns);
    released = t.wait(16384, arrived + 1ns);
    EXPECT_EQ(released, arrived + 26'214'400ns) << "the second chunk queued behind the first";
    // A chunk that arrives after the schedule ran dry starts from its arrival.
    const auto late = arrived + 1s;
    EXPECT_EQ(t.wait(16384, late), late + 13'107'200ns);
    EXPECT_EQ(t.passed(), 3u * 16384);
}

TEST(ThrottleWait, WithoutALimitReturnsTheArrivalAtOnce) {
    Throttle t;
    const auto arrived = Clock::now() - 1s;
    EXPECT_EQ(t.wait(1 << 20, arrived), arrived);
    EXPECT_EQ(t.passed(), 1u << 20) << "unlimited bytes are counted too";
}

}  // namespace
}  // namespace orvane
