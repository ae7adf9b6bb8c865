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
// A start writes its few bytes at once; one that has not within this time is let go.
constexpr unsigned kAskerTimeMs = 2000;
// More starts than anyone makes at once; beyond them a newcomer is let go.
constexpr std::size_t kMostAskers = 16;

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

struct Presence::Asker {
    Presence* owner = nullptr;
    int fd = -1;
    std::string got;
    unsigned watch = 0;
    unsigned timer = 0;
};

Presence::~Presence() {
    if (source_) g_source_remove(source_);
    while (!askers_.empty()) drop(*askers_.front());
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
        const int client = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (client < 0) break;
        self->take(client);
    }
    return G_SOURCE_CONTINUE;
}

void Presence::take(int client) {
    if (!same_user(client) || askers_.size() >= kMostAskers) {
        ::close(client);
        return;
    }
    auto asker = std::make_unique<Asker>();
    asker->owner = this;
    asker->fd = client;
    Asker* a = asker.get();
    askers_.push_back(std::move(asker));
    a->watch = g_unix_fd_add(
        client, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
        [](int, GIOCondition, gpointer p) -> gboolean {
            auto* asker = static_cast<Asker*>(p);
            asker->owner->hear(*asker);
            return G_SOURCE_CONTINUE;  // hear() removes the source when it is done
        },
        a);
    a->timer = g_timeout_add(kAskerTimeMs,
                             [](gpointer p) -> gboolean {
                                 auto* asker = static_cast<Asker*>(p);
                                 asker->timer = 0;
                                 asker->owner->drop(*asker);
                                 return G_SOURCE_REMOVE;
                             },
                             a);
}

// Takes what the start has sent; answers once it has asked, also when it
// has already closed its side of the connection after asking.
void Presence::hear(Asker& a) {
    char buf[sizeof kAsk];
    const std::size_t want = sizeof kAsk - 1 - a.got.size();
    const ssize_t n = ::recv(a.fd, buf, want, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
    if (n > 0) a.got.append(buf, static_cast<std::size_t>(n));
    const std::string_view ask(kAsk, sizeof kAsk - 1);
    if (a.got == ask) {
        if (present_) present_();
        // Three bytes into an empty socket buffer: they go at once or the peer has gone.
        [[maybe_unused]] auto sent = ::send(a.fd, kDone, sizeof kDone - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
        drop(a);
        return;
    }
    // An end, an error, or bytes that are not the question: nothing to answer.
    if (n <= 0 || ask.substr(0, a.got.size()) != a.got) drop(a);
}

void Presence::drop(Asker& a) {
    if (a.watch) g_source_remove(a.watch);
    if (a.timer) g_source_remove(a.timer);
    ::close(a.fd);
    askers_.remove_if([&](const auto& p) { return p.get() == &a; });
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
