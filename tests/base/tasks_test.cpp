#include "base/tasks.h"

#include <gtest/gtest.h>

#include <atomic>

namespace orvane {
namespace {

using namespace std::chrono_literals;

TEST(Notifier, WakesCurrentWaitersOnly) {
    Notifier n;
    // A notify that happened before the waiter took its generation does not wake it.
    n.notify();
    auto seen = n.generation();
    EXPECT_FALSE(n.wait(seen, 20ms));

    // A notify after the generation was taken is never lost, even if it comes
    // before the wait begins.
    seen = n.generation();
    n.notify();
    EXPECT_TRUE(n.wait(seen, 10s));
}

TEST(Notifier, OneNotifyWakesEveryWaiter) {
    Notifier n;
    const auto seen = n.generation();
    std::atomic<int> woken{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 4; ++i)
        waiters.emplace_back([&] {
            if (n.wait(seen, 30s)) ++woken;
        });
    n.notify();
    for (auto& w : waiters) w.join();
    EXPECT_EQ(woken, 4);
}

TEST(TaskRunner, RunsTasksAtOnceAndWaitsForThem) {
    TaskRunner r;
    std::atomic<int> done{0};
    Notifier gate;
    const auto seen = gate.generation();
    // Tasks that block do not hold up later ones: each has its own thread.
    for (int i = 0; i < 3; ++i)
        r.spawn([&] {
            gate.wait(seen, 30s);
            ++done;
        });
    std::atomic<bool> quick{false};
    r.spawn([&] { quick = true; });
    while (!quick) std::this_thread::yield();
    EXPECT_EQ(done, 0);
    gate.notify();
    r.wait_idle();
    EXPECT_EQ(done, 3);
    EXPECT_EQ(r.running(), 0u);
}

}  // namespace
}  // namespace orvane
