/*
 * Implements file_system.h with POSIX calls. File keeps one descriptor in handle_, opened
 * close-on-exec, and each operation casts it back to int. Every failure goes through fail, which
 * throws FileError carrying errno and its sentence from error_text. Calls interrupted by a signal
 * are retried. write and write_at loop until every byte is taken, while read, read_at and
 * write_some return after one successful call. The folder flushes open the folder itself through
 * Folder and call fsync or syncfs on it.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "platform/error_text.h"
#include "platform/file_system.h"

namespace orvane::platform {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(int code) { throw FileError(code); }
[[noreturn]] void fail_errno() { fail(errno); }

// O_CREAT with O_EXCL fails on any existing name, a dangling link included, because the link is
// not followed. That is what gives create_new its rule.
int open_flags(OpenMode mode) {
    switch (mode) {
        case OpenMode::read: return O_RDONLY;
        case OpenMode::replace: return O_WRONLY | O_CREAT | O_TRUNC;
        case OpenMode::create_new: return O_WRONLY | O_CREAT | O_EXCL;
        case OpenMode::append: return O_WRONLY | O_APPEND | O_CREAT;
    }
    // Reached only for a value outside the enum, which then opens read-only.
    return O_RDONLY;
}

// The folder opened for a flush; close-on-exec like every descriptor here.
class Folder {
public:
    // O_DIRECTORY makes the open fail with ENOTDIR when the path names anything but a folder.
    explicit Folder(const fs::path& folder) : fd_(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
        if (fd_ < 0) fail_errno();
    }
    ~Folder() { ::close(fd_); }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

}  // namespace

FileError::FileError(int code) : std::runtime_error(error_text(code)), code_(code) {}

bool FileError::not_found() const noexcept { return code_ == ENOENT; }

File::File(const fs::path& path, OpenMode mode, const OpenOptions& options) {
    // O_CLOEXEC goes on every open, so no program started through exec inherits the descriptor.
    int flags = open_flags(mode) | O_CLOEXEC;
    if (options.no_follow) flags |= O_NOFOLLOW;
    if (options.nonblocking) flags |= O_NONBLOCK;
    const int fd = ::open(path.c_str(), flags, static_cast<mode_t>(options.mode));
    if (fd < 0) fail_errno();
    handle_ = fd;
    // The advice's result is ignored: a refused hint leaves the file open and usable.
    if (options.sequential) ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);  // a hint for files not yet cached
}

File::~File() {
    if (is_open()) ::close(static_cast<int>(handle_));
}

// The moved-from File is left closed, so only one destructor closes the descriptor.
File::File(File&& other) noexcept : handle_(other.handle_) { other.handle_ = kNoHandle; }

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        // The descriptor held before is closed without a check of the result, as in the
        // destructor.
        if (is_open()) ::close(static_cast<int>(handle_));
        handle_ = other.handle_;
        other.handle_ = kNoHandle;
    }
    return *this;
}

std::size_t File::read(void* into, std::size_t size) {
    for (;;) {
        // An interrupted call is repeated; any other error throws, and a short count is returned
        // as it is.
        const ssize_t n = ::read(static_cast<int>(handle_), into, size);
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) fail_errno();
    }
}

std::size_t File::read_at(std::uint64_t offset, void* into, std::size_t size) {
    for (;;) {
        const ssize_t n = ::pread(static_cast<int>(handle_), into, size, static_cast<off_t>(offset));
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) fail_errno();
    }
}

void File::write(const void* data, std::size_t size) {
    const char* at = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(static_cast<int>(handle_), at, size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) fail_errno();
        // A write that takes no bytes of a non-empty request would loop forever, so it is reported
        // as EIO.
        if (n == 0) fail(EIO);
        at += n;
        size -= static_cast<std::size_t>(n);
    }
}

void File::write_at(std::uint64_t offset, const void* data, std::size_t size) {
    const char* at = static_cast<const char*>(data);
    while (size > 0) {
        // offset advances with each round, so a short pwrite continues where it stopped, and the
        // descriptor's own position is never moved.
        const ssize_t n = ::pwrite(static_cast<int>(handle_), at, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) fail_errno();
        if (n == 0) fail(EIO);
        at += n;
        offset += static_cast<std::uint64_t>(n);
        size -= static_cast<std::size_t>(n);
    }
}

std::size_t File::write_some(std::span<const WritePiece> pieces) {
    iovec parts[kMostPieces];
    // Pieces past kMostPieces are not passed. For example, 100 pieces of 1024 bytes, all taken,
    // return 65536, and the caller goes on from piece 64.
    const std::size_t count = std::min(pieces.size(), kMostPieces);
    // iovec wants a non-const pointer, but writev only reads through it.
    for (std::size_t i = 0; i < count; ++i) parts[i] = {const_cast<void*>(pieces[i].data), pieces[i].size};
    for (;;) {
        const ssize_t n = ::writev(static_cast<int>(handle_), parts, static_cast<int>(count));
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) fail_errno();
    }
}

FileInfo File::info() const {
    struct stat st {};
    // st_dev and st_ino together name the file, so two paths leading to it give equal FileIds.
    if (::fstat(static_cast<int>(handle_), &st) != 0) fail_errno();
    return {static_cast<std::uint64_t>(st.st_size), S_ISREG(st.st_mode),
            {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)}};
}

void File::set_mode(std::uint32_t mode) {
    if (::fchmod(static_cast<int>(handle_), static_cast<mode_t>(mode)) != 0) fail_errno();
}

void File::sync() {
    if (::fsync(static_cast<int>(handle_)) != 0) fail_errno();
}

void File::start_writeback() noexcept {
    ::sync_file_range(static_cast<int>(handle_), 0, 0, SYNC_FILE_RANGE_WRITE);
}

void File::close() {
    const int fd = static_cast<int>(handle_);
    // The handle is cleared before close, so even a failed close leaves the File closed and the
    // destructor never closes the number again.
    handle_ = kNoHandle;
    if (::close(fd) != 0) fail_errno();
}

void rename_file(const fs::path& from, const fs::path& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) fail_errno();
}

bool remove_file(const fs::path& path) {
    // remove unlinks a file or a link, or removes an empty folder. A missing name gives false
    // rather than an error.
    if (::remove(path.c_str()) == 0) return true;
    if (errno == ENOENT) return false;
    fail_errno();
}

void sync_folder(const fs::path& folder) {
    const Folder f(folder);
    // fsync on the folder's own descriptor flushes its entries, which is what puts a rename_file
    // on the disk.
    if (::fsync(f.fd()) != 0) fail_errno();
}

void sync_file_system(const fs::path& folder) {
    const Folder f(folder);
    // syncfs reports write-back errors of the file system since the last call.
    if (::syncfs(f.fd()) != 0) fail_errno();
}

std::uint64_t space_available(const fs::path& folder) {
    struct statvfs st {};
    if (::statvfs(folder.c_str(), &st) != 0) fail_errno();
    // f_bavail counts the blocks free to unprivileged users, in units of f_frsize. For example,
    // 1000 blocks of 4096 bytes give 4096000 bytes.
    return static_cast<std::uint64_t>(st.f_bavail) * static_cast<std::uint64_t>(st.f_frsize);
}

}  // namespace orvane::platform
