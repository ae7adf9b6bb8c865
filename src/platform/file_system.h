#pragma once
// Files through the operating system's own calls: an open file (reads and
// writes in order or at a position, gathered writes, its facts, its flush to
// the disk), renaming and removing a file, the free space of a folder's
// volume, and the flushes of a folder's entries and of a whole file system.
// One implementation per system (linux/, windows/); the whole-file reads and
// writes every module uses are built on it (platform/files.h).
//
// Every failure throws FileError with the system's own code and sentence.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <stdexcept>
#include <string_view>

namespace orvane::platform {

// A call of the system failed: code() is its error code (errno on Linux, the
// Win32 error code on Windows) and what() the system's sentence for it
// (error_text).
class FileError : public std::runtime_error {
public:
    explicit FileError(int code);
    int code() const noexcept { return code_; }
    // The file, or a folder on its path, does not exist.
    bool not_found() const noexcept;

private:
    int code_;
};

// How File opens its file.
enum class OpenMode {
    read,        // an existing file, for reading
    replace,     // for writing: created when missing, emptied when there
    create_new,  // for writing: made new, failing when anything (a link too) has the name
    append,      // for writing at its end: created when missing, kept when there
};

struct OpenOptions {
    // A link at the name (the last part of the path) fails the open instead
    // of being followed.
    bool no_follow = false;
    // The open itself never waits: a pipe or a device in a file's place opens
    // at once (Linux: O_NONBLOCK) so that the caller can see what it is
    // (info().regular) and refuse it. Windows opens no file that waits.
    bool nonblocking = false;
    // The file is read from its start to its end: the system may read ahead
    // further than it would.
    bool sequential = false;
    // Permission bits of a file the open creates, less the process's umask
    // (Linux; on Windows a new file takes the access rules of its folder).
    std::uint32_t mode = 0644;
};

// One file on one volume, whatever names lead to it.
struct FileId {
    std::uint64_t volume = 0;
    std::uint64_t index = 0;
    friend bool operator==(const FileId&, const FileId&) = default;
};

struct FileInfo {
    std::uint64_t size = 0;
    bool regular = false;  // a plain file: not a folder, a device or a pipe
    FileId id;
};

// A piece of a gathered write.
struct WritePiece {
    const void* data = nullptr;
    std::size_t size = 0;
};

// An open file, closed when it goes. Programs the launcher starts never
// inherit its handle.
class File {
public:
    // The most pieces one write_some takes.
    static constexpr std::size_t kMostPieces = 64;

    File() = default;  // not open
    // Throws FileError.
    File(const std::filesystem::path& path, OpenMode mode, const OpenOptions& options = {});
    ~File();
    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    bool is_open() const { return handle_ != kNoHandle; }

    // Reads up to `size` bytes at the file's position; 0 at its end.
    std::size_t read(void* into, std::size_t size);
    // Reads up to `size` bytes at `offset`; 0 at or past the end. A file is
    // read either in order or at offsets: on Windows this moves the position.
    std::size_t read_at(std::uint64_t offset, void* into, std::size_t size);
    // Writes all `size` bytes at the position (in append mode: at the end).
    void write(const void* data, std::size_t size);
    void write(std::string_view bytes) { write(bytes.data(), bytes.size()); }
    // Writes all `size` bytes at `offset`, the position left as it was on Linux.
    void write_at(std::uint64_t offset, const void* data, std::size_t size);
    // Writes from the front of `pieces`, in order, as many bytes as the system
    // takes at once (of the first kMostPieces pieces), and returns how many
    // that was. A write the system refuses before it took a byte throws.
    std::size_t write_some(std::span<const WritePiece> pieces);

    FileInfo info() const;
    std::uint64_t size() const { return info().size; }
    // Sets the permission bits (Windows: the file becomes read-only when the
    // owner's write bit is clear, and writable when it is set).
    void set_mode(std::uint32_t mode);
    // Returns once the file's bytes and size are on the disk.
    void sync();
    // Has the system start writing the file's bytes to the disk without
    // waiting for them (Linux; Windows has no such call). Never fails.
    void start_writeback() noexcept;
    // Closes the file; throws when the system reports a failure on the way
    // (a write it could not complete). The destructor closes without a word.
    void close();

private:
    static constexpr std::intptr_t kNoHandle = -1;
    std::intptr_t handle_ = kNoHandle;  // a descriptor on Linux, a HANDLE on Windows
};

// Gives `from` the name `to`, replacing a file of that name. Windows has the
// rename on the disk before it returns; Linux once the folder is flushed
// (sync_folder).
void rename_file(const std::filesystem::path& from, const std::filesystem::path& to);
// Removes the file (a link itself, never what it points to) or the empty
// folder at `path`; false when nothing had the name.
bool remove_file(const std::filesystem::path& path);
// Returns once the folder's entries (the names made, renamed and removed in
// it) are on the disk.
void sync_folder(const std::filesystem::path& folder);
// Returns once everything written to the file system that holds `folder` is
// on the disk, and throws when the system reports that a write to it failed
// since the last call (Linux: syncfs). Windows flushes the whole volume only
// where it lets the launcher: for an administrator, on a volume that can be
// flushed as a whole; anywhere else it returns at once, having flushed nothing.
void sync_file_system(const std::filesystem::path& folder);
// The bytes this user may still write on the volume of `folder`, which exists.
std::uint64_t space_available(const std::filesystem::path& folder);

}  // namespace orvane::platform
