#include <windows.h>

#include <algorithm>
#include <string>

#include "platform/error_text.h"
#include "platform/file_system.h"

namespace orvane::platform {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(DWORD code) { throw FileError(static_cast<int>(code)); }
[[noreturn]] void fail_last() { fail(GetLastError()); }

HANDLE handle_of(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

// Others may read, write, rename and remove the file while it is open, as on
// Linux: a file open here never stands in the way of a rename over it.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// ERROR_STOPPED_ON_SYMLINK, which mingw-w64's headers lack: an open that
// would have to follow a link.
constexpr DWORD kStoppedOnLink = 681;
// The most bytes one ReadFile or WriteFile is given.
constexpr std::size_t kMostPerCall = std::size_t{1} << 30;

DWORD call_size(std::size_t size) { return static_cast<DWORD>(std::min(size, kMostPerCall)); }

OVERLAPPED at_offset(std::uint64_t offset) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    return at;
}

// No security attributes: the handle is not inherited.
HANDLE create(const fs::path& path, DWORD access, DWORD disposition, DWORD flags) {
    return CreateFileW(path.c_str(), access, kShareAll, nullptr, disposition, FILE_ATTRIBUTE_NORMAL | flags, nullptr);
}

// Empties the file open for writing at `handle`.
bool truncate(HANDLE handle) {
    FILE_END_OF_FILE_INFO end{};
    return SetFileInformationByHandle(handle, FileEndOfFileInfo, &end, sizeof end);
}

// A folder opened for a flush (write access, which flushing asks for).
class Folder {
public:
    explicit Folder(const fs::path& folder)
        : handle_(CreateFileW(folder.c_str(), GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr)) {
        if (handle_ == INVALID_HANDLE_VALUE) fail_last();
    }
    ~Folder() { CloseHandle(handle_); }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    HANDLE handle() const { return handle_; }

private:
    HANDLE handle_;
};

// The device name of the volume that holds `folder` ("\\.\C:", or the
// volume's GUID name where it has no drive letter), for CreateFileW.
std::wstring volume_device(const fs::path& folder) {
    wchar_t mount[MAX_PATH + 1];
    if (!GetVolumePathNameW(folder.c_str(), mount, MAX_PATH + 1)) fail_last();
    std::wstring root = mount;
    if (root.size() == 3 && root[1] == L':' && root[2] == L'\\') return L"\\\\.\\" + root.substr(0, 2);
    wchar_t name[MAX_PATH + 1];
    if (!GetVolumeNameForVolumeMountPointW(mount, name, MAX_PATH + 1)) fail_last();
    std::wstring device = name;
    if (!device.empty() && device.back() == L'\\') device.pop_back();
    return device;
}

}  // namespace

FileError::FileError(int code) : std::runtime_error(error_text(code)), code_(code) {}

bool FileError::not_found() const noexcept {
    const auto code = static_cast<DWORD>(code_);
    return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
}

File::File(const fs::path& path, OpenMode mode, const OpenOptions& options) {
    DWORD access = 0;
    DWORD disposition = 0;
    switch (mode) {
        case OpenMode::read:
            access = GENERIC_READ;
            disposition = OPEN_EXISTING;
            break;
        case OpenMode::replace:
            access = GENERIC_WRITE | FILE_READ_ATTRIBUTES;
            disposition = CREATE_ALWAYS;
            break;
        case OpenMode::create_new:
            access = GENERIC_WRITE | FILE_READ_ATTRIBUTES;
            disposition = CREATE_NEW;
            break;
        case OpenMode::append:
            // Append data without write data: every write lands at the end.
            access = FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES | SYNCHRONIZE;
            disposition = OPEN_ALWAYS;
            break;
    }
    const DWORD flags = options.sequential ? FILE_FLAG_SEQUENTIAL_SCAN : 0;
    if (!options.no_follow) {
        const HANDLE h = create(path, access, disposition, flags);
        if (h == INVALID_HANDLE_VALUE) fail_last();
        handle_ = reinterpret_cast<std::intptr_t>(h);
        return;
    }
    // The name's own entry is opened, never what a link there leads to; the
    // emptying that CREATE_ALWAYS would do waits until it is known to be no link.
    const DWORD own = disposition == CREATE_ALWAYS ? OPEN_ALWAYS : disposition;
    const HANDLE h = create(path, access, own, flags | FILE_FLAG_OPEN_REPARSE_POINT);
    if (h == INVALID_HANDLE_VALUE) fail_last();
    handle_ = reinterpret_cast<std::intptr_t>(h);
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (!GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag)) {
        const DWORD error = GetLastError();
        CloseHandle(h);
        handle_ = kNoHandle;
        fail(error);
    }
    if ((tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        CloseHandle(h);
        handle_ = kNoHandle;
        // A symbolic link or a junction.
        if (IsReparseTagNameSurrogate(tag.ReparseTag)) fail(kStoppedOnLink);
        // Any other kind (a file the system keeps elsewhere) is opened for its contents.
        const HANDLE contents = create(path, access, disposition == CREATE_ALWAYS ? TRUNCATE_EXISTING : OPEN_EXISTING,
                                       flags);
        if (contents == INVALID_HANDLE_VALUE) fail_last();
        handle_ = reinterpret_cast<std::intptr_t>(contents);
    } else if (disposition == CREATE_ALWAYS && !truncate(h)) {
        const DWORD error = GetLastError();
        CloseHandle(h);
        handle_ = kNoHandle;
        fail(error);
    }
}

File::~File() {
    if (is_open()) CloseHandle(handle_of(handle_));
}

File::File(File&& other) noexcept : handle_(other.handle_) { other.handle_ = kNoHandle; }

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        if (is_open()) CloseHandle(handle_of(handle_));
        handle_ = other.handle_;
        other.handle_ = kNoHandle;
    }
    return *this;
}

std::size_t File::read(void* into, std::size_t size) {
    DWORD got = 0;
    if (!ReadFile(handle_of(handle_), into, call_size(size), &got, nullptr)) {
        if (GetLastError() == ERROR_HANDLE_EOF) return 0;
        fail_last();
    }
    return got;
}

std::size_t File::read_at(std::uint64_t offset, void* into, std::size_t size) {
    OVERLAPPED at = at_offset(offset);
    DWORD got = 0;
    if (!ReadFile(handle_of(handle_), into, call_size(size), &got, &at)) {
        if (GetLastError() == ERROR_HANDLE_EOF) return 0;
        fail_last();
    }
    return got;
}

void File::write(const void* data, std::size_t size) {
    const char* from = static_cast<const char*>(data);
    while (size > 0) {
        DWORD put = 0;
        if (!WriteFile(handle_of(handle_), from, call_size(size), &put, nullptr)) fail_last();
        if (put == 0) fail(ERROR_WRITE_FAULT);
        from += put;
        size -= put;
    }
}

void File::write_at(std::uint64_t offset, const void* data, std::size_t size) {
    const char* from = static_cast<const char*>(data);
    while (size > 0) {
        OVERLAPPED at = at_offset(offset);
        DWORD put = 0;
        if (!WriteFile(handle_of(handle_), from, call_size(size), &put, &at)) fail_last();
        if (put == 0) fail(ERROR_WRITE_FAULT);
        from += put;
        offset += put;
        size -= put;
    }
}

std::size_t File::write_some(std::span<const WritePiece> pieces) {
    // WriteFileGather takes whole memory pages of unbuffered files only: one
    // WriteFile per piece, up to the first the system takes only part of.
    std::size_t total = 0;
    for (const WritePiece& piece : pieces.first(std::min(pieces.size(), kMostPieces))) {
        if (piece.size == 0) continue;
        DWORD put = 0;
        if (!WriteFile(handle_of(handle_), piece.data, call_size(piece.size), &put, nullptr)) {
            if (total > 0) return total;  // the next call reports it
            fail_last();
        }
        total += put;
        if (put < piece.size) break;
    }
    return total;
}

FileInfo File::info() const {
    BY_HANDLE_FILE_INFORMATION i{};
    if (!GetFileInformationByHandle(handle_of(handle_), &i)) fail_last();
    const bool regular =
        GetFileType(handle_of(handle_)) == FILE_TYPE_DISK && (i.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
    return {(static_cast<std::uint64_t>(i.nFileSizeHigh) << 32) | i.nFileSizeLow, regular,
            {i.dwVolumeSerialNumber, (static_cast<std::uint64_t>(i.nFileIndexHigh) << 32) | i.nFileIndexLow}};
}

void File::set_mode(std::uint32_t mode) {
    FILE_BASIC_INFO basic{};
    if (!GetFileInformationByHandleEx(handle_of(handle_), FileBasicInfo, &basic, sizeof basic)) fail_last();
    DWORD attributes = basic.FileAttributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_NORMAL);
    if ((mode & 0200) == 0)
        attributes |= FILE_ATTRIBUTE_READONLY;
    else
        attributes &= ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
    FILE_BASIC_INFO change{};  // times of 0: left as they are
    change.FileAttributes = attributes != 0 ? attributes : FILE_ATTRIBUTE_NORMAL;
    if (!SetFileInformationByHandle(handle_of(handle_), FileBasicInfo, &change, sizeof change)) fail_last();
}

void File::sync() {
    if (!FlushFileBuffers(handle_of(handle_))) fail_last();
}

void File::start_writeback() noexcept {}

void File::close() {
    const HANDLE h = handle_of(handle_);
    handle_ = kNoHandle;
    if (!CloseHandle(h)) fail_last();
}

void rename_file(const fs::path& from, const fs::path& to) {
    if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) fail_last();
}

bool remove_file(const fs::path& path) {
    if (DeleteFileW(path.c_str())) return true;
    DWORD error = GetLastError();
    if (error == ERROR_ACCESS_DENIED) {
        const DWORD attributes = GetFileAttributesW(path.c_str());
        // An empty folder, or a link to a folder (which goes itself).
        const bool folder = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        if (folder && RemoveDirectoryW(path.c_str())) return true;
        if (folder) error = GetLastError();
    }
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return false;
    fail(error);
}

void sync_folder(const fs::path& folder) {
    const Folder f(folder);
    if (!FlushFileBuffers(f.handle())) fail_last();
}

void sync_file_system(const fs::path& folder) {
    const std::wstring device = volume_device(folder);
    const HANDLE volume = CreateFileW(device.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      nullptr, OPEN_EXISTING, 0, nullptr);
    if (volume == INVALID_HANDLE_VALUE) {
        // Only an administrator may open a volume for writing.
        if (GetLastError() == ERROR_ACCESS_DENIED) return;
        fail_last();
    }
    const BOOL flushed = FlushFileBuffers(volume);
    const DWORD error = GetLastError();
    CloseHandle(volume);
    // A volume that cannot be flushed as a whole (Wine's, some network drives).
    if (!flushed && error != ERROR_INVALID_FUNCTION) fail(error);
}

std::uint64_t space_available(const fs::path& folder) {
    ULARGE_INTEGER available{};
    if (!GetDiskFreeSpaceExW(folder.c_str(), &available, nullptr, nullptr)) fail_last();
    return available.QuadPart;
}

}  // namespace orvane::platform
