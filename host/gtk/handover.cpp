#include "gtk/handover.h"

#include <fcntl.h>
#include <glib-unix.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>

namespace orvane::window {

namespace {

constexpr const char* kSocketName = "launcher.sock";
constexpr const char kAsk[] = "present\n";
constexpr const char kDone[] = "ok\n";

// A socket address for `name` in `dir` that fits the address's 108 bytes
// however long the folder's path is: the path goes through a descriptor of
// the folder, which `dir_fd` must keep open while it is used.
sockaddr_un address_in(int dir_fd) {
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "/proc/self/fd/%d/%s", dir_fd, kSocketName);
    return a;
}

int open_dir(const std::filesystem::path& dir) {
    const int fd = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error("cannot open " + dir.string() + ": " + std::strerror(errno));
    return fd;
}

// Only a process of this same user is listened to, or believed.
bool same_user(int fd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::getuid();
}

bool wait_for(int fd, short events, int ms) {
    pollfd p{fd, events, 0};
    return ::poll(&p, 1, ms) == 1;
}

}  // namespace

Presence::Presence(const std::filesystem::path& data_dir) {
    const int dir = open_dir(data_dir);
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    const sockaddr_un a = address_in(dir);
    // A socket left by a launcher that ended is stale: we hold the lock now.
    ::unlinkat(dir, kSocketName, 0);
    const bool ok = fd_ >= 0 && ::bind(fd_, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0 && ::listen(fd_, 8) == 0;
    const std::string why = std::strerror(errno);
    ::close(dir);
    if (!ok) {
        if (fd_ >= 0) ::close(fd_);
        throw std::runtime_error("cannot listen in " + data_dir.string() + ": " + why);
    }
}

Presence::~Presence() {
    if (source_) g_source_remove(source_);
    ::close(fd_);
}

void Presence::attach(std::function<void()> present) {
    present_ = std::move(present);
    if (!source_)
        source_ = g_unix_fd_add(fd_, G_IO_IN, reinterpret_cast<GUnixFDSourceFunc>(&Presence::on_ready), this);
}

int Presence::on_ready(int fd, unsigned, void* data) {
    auto* self = static_cast<Presence*>(data);
    for (;;) {
        const int client = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) break;
        // The asking side writes its few bytes at once; one that does not is not waited for long.
        char buf[sizeof kAsk] = {};
        std::size_t got = 0;
        while (got < sizeof kAsk - 1 && wait_for(client, POLLIN, 500)) {
            const ssize_t n = ::recv(client, buf + got, sizeof kAsk - 1 - got, MSG_DONTWAIT);
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        if (same_user(client) && got == sizeof kAsk - 1 && std::memcmp(buf, kAsk, got) == 0) {
            if (self->present_) self->present_();
            [[maybe_unused]] auto n = ::send(client, kDone, sizeof kDone - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
        }
        ::close(client);
    }
    return G_SOURCE_CONTINUE;
}

bool ask_to_present(const std::filesystem::path& data_dir, std::chrono::milliseconds limit) {
    int dir;
    try {
        dir = open_dir(data_dir);
    } catch (const std::exception&) {
        return false;
    }
    const sockaddr_un a = address_in(dir);
    const auto until = std::chrono::steady_clock::now() + limit;
    bool done = false;
    // The first window may still be starting: its socket appears right after its lock.
    while (!done && std::chrono::steady_clock::now() < until) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) break;
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0 && same_user(fd) &&
            ::send(fd, kAsk, sizeof kAsk - 1, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof kAsk - 1)) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            char buf[sizeof kDone] = {};
            std::size_t got = 0;
            while (got < sizeof kDone - 1 && wait_for(fd, POLLIN, static_cast<int>(std::max<long>(left.count(), 1)))) {
                const ssize_t n = ::recv(fd, buf + got, sizeof kDone - 1 - got, 0);
                if (n <= 0) break;
                got += static_cast<std::size_t>(n);
            }
            done = got == sizeof kDone - 1 && std::memcmp(buf, kDone, got) == 0;
            ::close(fd);
            break;
        }
        ::close(fd);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ::close(dir);
    return done;
}

}  // namespace orvane::window
