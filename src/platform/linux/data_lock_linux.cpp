#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "platform/data_lock.h"
#include "platform/error_text.h"

namespace orvane::platform {

namespace {

class FlockedFile : public DataFolderLock {
public:
    explicit FlockedFile(int fd) : fd_(fd) {}
    ~FlockedFile() override { ::close(fd_); }

private:
    int fd_;
};

std::runtime_error failure(const std::filesystem::path& path, const char* what) {
    return std::runtime_error(std::string(what) + " " + path.string() + ": " + error_text(errno));
}

}  // namespace

DataFolderClaim claim_data_folder(const std::filesystem::path& data_dir, std::string_view holder) {
    std::error_code ec;
    if (!std::filesystem::is_directory(data_dir, ec)) {
        std::filesystem::create_directories(data_dir.parent_path(), ec);
        // The launcher's own folder is the user's alone.
        if (::mkdir(data_dir.c_str(), 0700) != 0 && errno != EEXIST) throw failure(data_dir, "cannot create");
    }
    const auto path = data_dir / kDataLockName;
    // Close-on-exec: a game or the browser the launcher starts must not keep the folder held.
    // Not following a link, and never waiting on a pipe in the file's place.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (fd < 0) {
        if (errno == ELOOP) throw std::runtime_error("cannot open " + path.string() + ": it is a symbolic link");
        throw failure(path, "cannot open");
    }
    // Only a plain file is a lock: anything else in its place is refused, not worked around.
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        throw std::runtime_error("cannot lock " + path.string() + ": it is not a regular file");
    }
    // flock belongs to the open file: no other descriptor of this process can drop it.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        DataFolderClaim taken;
        if (err == EWOULDBLOCK) {
            char buf[64];
            const ssize_t n = ::pread(fd, buf, sizeof buf, 0);
            if (n > 0) taken.holder.assign(buf, static_cast<std::size_t>(n));
            while (!taken.holder.empty() && (taken.holder.back() == '\n' || taken.holder.back() == '\0'))
                taken.holder.pop_back();
            ::close(fd);
            return taken;
        }
        ::close(fd);
        errno = err;
        throw failure(path, "cannot lock");
    }
    DataFolderClaim mine;
    mine.lock = std::make_unique<FlockedFile>(fd);
    // The holder's name is only a hint for the message of a second start; the lock holds without it.
    const std::string line = std::string(holder) + "\n";
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, line.data(), line.size(), 0) != static_cast<ssize_t>(line.size()))
        throw failure(path, "cannot write");
    return mine;
}

}  // namespace orvane::platform
