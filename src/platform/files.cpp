#include "platform/files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "base/user_error.h"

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
        if (errno == ENOENT) return std::nullopt;
        throw io_error(errno_text(errno));
    }
    std::string out;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(f.fd, buf, sizeof buf);
        if (n < 0) {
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
    if (!text) throw io_error(errno_text(ENOENT));
    return *text;
}

namespace {

// Writes all of `bytes` to the new file at `path`, then, with `durable`, has
// them reach the disk before the file is closed.
void write_new_file(const std::filesystem::path& path, std::string_view bytes, bool durable) {
    Fd f{::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)};
    if (f.fd < 0) throw io_error(errno_text(errno));
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(f.fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw io_error(errno_text(errno));
        }
        done += static_cast<std::size_t>(n);
    }
    if (durable && ::fsync(f.fd) != 0) throw io_error(errno_text(errno));
    int fd = f.fd;
    f.fd = -1;
    if (::close(fd) != 0) throw io_error(errno_text(errno));
}

}  // namespace

void write_file(const std::filesystem::path& path, std::string_view bytes) { write_new_file(path, bytes, false); }

void write_file_atomic(const std::filesystem::path& path, std::string_view bytes) {
    auto tmp = path;
    tmp += ".tmp";
    // The new text is on the disk before it replaces the old, so that a power
    // cut leaves one or the other and never an empty file under the name.
    std::error_code ec;
    try {
        write_new_file(tmp, bytes, true);
    } catch (...) {
        std::filesystem::remove(tmp, ec);
        throw;
    }
    std::filesystem::rename(tmp, path, ec);
    if (ec) {
        const std::string text = ec.message();
        std::filesystem::remove(tmp, ec);
        throw io_error(text);
    }
    // And the rename itself, through the folder. Past this point the new file is
    // in place; a folder that cannot be synced changes nothing about that.
    const auto folder = path.parent_path();
    Fd dir{::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (dir.fd >= 0) ::fsync(dir.fd);
}

void create_dirs(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    if (ec) throw io_error(ec.message());
}

}  // namespace orvane
