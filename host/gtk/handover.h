#pragma once
// One launcher window per user and data folder. The window that holds the data
// folder (platform/data_lock.h) listens on a socket beside the lock file; a
// second start finds the folder held, asks that window to come to the front,
// and ends.
#include <chrono>
#include <filesystem>
#include <functional>
#include <list>
#include <memory>
#include <string>

namespace orvane::window {

class Presence {
public:
    // Listens at once (a start that asks before the window is up waits in the
    // socket's queue). Only the holder of the data folder's lock may create it.
    // Throws std::runtime_error when the socket cannot be made.
    explicit Presence(const std::filesystem::path& data_dir);
    ~Presence();
    Presence(const Presence&) = delete;
    Presence& operator=(const Presence&) = delete;

    // From now on `present` runs on the main loop whenever another start asks.
    void attach(std::function<void()> present);

    // One start that connected and has not been answered yet. The main loop
    // never waits for it: its bytes are taken as they come, and it is let go
    // when it has said nothing useful for a while.
    struct Asker;

private:
    static int on_ready(int fd, unsigned condition, void* self);
    void take(int client);
    void hear(Asker& asker);
    void drop(Asker& asker);

    int fd_ = -1;
    unsigned source_ = 0;
    std::function<void()> present_;
    std::list<std::unique_ptr<Asker>> askers_;
};

// Asks the window that holds `data_dir` to come to the front; true once it
// answered that it did, false when no window of this user answered in time.
bool ask_to_present(const std::filesystem::path& data_dir, std::chrono::milliseconds limit);

}  // namespace orvane::window
