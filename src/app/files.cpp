/*
 * Offers small POSIX file helpers: reading a whole file or nothing when it is absent, writing one
 * by truncate and write, writing one through a ".tmp" sibling renamed over the target, and
 * creating directories. Every failure becomes io_error with the system's message. Fd closes its
 * descriptor on every exit path unless it has been released.
 */
#include "app/files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "app/user_error.h"

namespace orvane {

namespace {

std::string errno_text(int err) { return std::error_code(err, std::generic_category()).message(); }

struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

std::optional<std::string> read_file_if_exists(const std::filesystem::path& path) {
    Fd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (f.fd < 0) {
        // Only a missing file counts as absent; permission and other errors throw.
        if (errno == ENOENT) return std::nullopt;
        throw io_error(errno_text(errno));
    }
    std::string out;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(f.fd, buf, sizeof buf);
        if (n < 0) {
            // EINTR retries the read; any other error throws and drops the text read so far.
            if (errno == EINTR) continue;
            throw io_error(errno_text(errno));
        }
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

std::string read_file(const std::filesystem::path& path) {
    auto text = read_file_if_exists(path);
    // An absent file is reported with ENOENT's message, as a failed open would report it.
    if (!text) throw io_error(errno_text(ENOENT));
    return *text;
}

void write_file(const std::filesystem::path& path, std::string_view bytes) {
    Fd f{::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)};
    if (f.fd < 0) throw io_error(errno_text(errno));
    std::size_t done = 0;
    // write may take fewer bytes than asked, so the loop resumes at `done` until every byte is
    // written.
    while (done < bytes.size()) {
        ssize_t n = ::write(f.fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw io_error(errno_text(errno));
        }
        done += static_cast<std::size_t>(n);
    }
    // The descriptor is released from Fd before the explicit close so the destructor does not
    // close it a second time, and an error from close throws instead of being lost.
    int fd = f.fd;
    f.fd = -1;
    if (::close(fd) != 0) throw io_error(errno_text(errno));
}

void write_file_atomic(const std::filesystem::path& path, std::string_view bytes) {
    auto tmp = path;
    tmp += ".tmp";
    // The whole new content exists under the ".tmp" name before rename replaces the target, so a
    // reader sees the old file or the new one, never a partly written one. A ".tmp" left by an
    // earlier failure is truncated and overwritten here.
    write_file(tmp, bytes);
    std::error_code ec;
    std::filesystem::rename(tmp, path, ec);
    if (ec) throw io_error(ec.message());
}

void create_dirs(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    if (ec) throw io_error(ec.message());
}

}  // namespace orvane
