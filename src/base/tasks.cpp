/*
 * Runs each task on its own thread kept in a list, and wakes sleepers through a generation
 * counter. A finishing thread records its id under mu_; the next spawn or wait_idle joins and
 * erases those threads, and the destructor joins the rest. A Notifier waiter passes the generation
 * it read and returns once the counter moves.
 */
#include "base/tasks.h"

#include <algorithm>

namespace orvane {

TaskRunner::~TaskRunner() {
    std::list<std::thread> all;
    {
        std::lock_guard lock(mu_);
        // Swapped out so the joins run without mu_, which finishing threads still need to take.
        all.swap(threads_);
    }
    for (auto& t : all)
        if (t.joinable()) t.join();
}

void TaskRunner::spawn(std::function<void()> task) {
    std::lock_guard lock(mu_);
    reap_finished_locked();
    ++running_;
    threads_.emplace_back([this, task = std::move(task)]() mutable {
        task();
        task = nullptr;  // release what the task holds before reporting it done
        std::lock_guard lock(mu_);
        finished_.push_back(std::this_thread::get_id());
        if (--running_ == 0) idle_.notify_all();
    });
}

void TaskRunner::reap_finished_locked() {
    for (auto id : finished_) {
        auto it = std::find_if(threads_.begin(), threads_.end(), [id](const std::thread& t) { return t.get_id() == id; });
        if (it != threads_.end()) {
            it->join();  // returns at once: the thread is at its very end
            threads_.erase(it);
        }
    }
    finished_.clear();
}

void TaskRunner::wait_idle() {
    std::unique_lock lock(mu_);
    idle_.wait(lock, [this] { return running_ == 0; });
    reap_finished_locked();
}

std::size_t TaskRunner::running() const {
    std::lock_guard lock(mu_);
    return running_;
}

std::uint64_t Notifier::generation() const {
    std::lock_guard lock(mu_);
    return generation_;
}

void Notifier::notify() {
    {
        std::lock_guard lock(mu_);
        ++generation_;
    }
    cv_.notify_all();
}

bool Notifier::wait(std::uint64_t seen, std::chrono::steady_clock::duration timeout) {
    std::unique_lock lock(mu_);
    // A notify between generation() and this call has already moved the counter, so the wait
    // returns true at once.
    return cv_.wait_for(lock, timeout, [&] { return generation_ != seen; });
}

}  // namespace orvane
