#pragma once
// Background work: each background command runs on a thread of its own (a
// launcher has a handful of jobs, and a paused job must never starve another),
// and jobs sleep on a notifier that other commands wake.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <thread>

namespace orvane {

class TaskRunner {
public:
    TaskRunner() = default;
    TaskRunner(const TaskRunner&) = delete;
    TaskRunner& operator=(const TaskRunner&) = delete;
    // Joins every task that is still running.
    ~TaskRunner();

    void spawn(std::function<void()> task);
    // Blocks until no task runs (tests, orderly shutdown).
    void wait_idle();
    std::size_t running() const;

private:
    void reap_finished_locked();

    mutable std::mutex mu_;
    std::condition_variable idle_;
    std::list<std::thread> threads_;
    std::list<std::thread::id> finished_;
    std::size_t running_ = 0;
};

// Wakes every task waiting at the moment of a notify; a task that begins to
// wait afterwards is not woken by it. Take `generation()` before looking at the
// flags a notify announces, then wait with it, so that no notify is lost between
// the look and the wait.
class Notifier {
public:
    std::uint64_t generation() const;
    void notify();
    // Returns true when notified after `seen`, false when `timeout` passed first.
    bool wait(std::uint64_t seen, std::chrono::steady_clock::duration timeout);

private:
    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::uint64_t generation_ = 0;
};

}  // namespace orvane
