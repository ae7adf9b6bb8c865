#include <windows.h>

#include <stdexcept>

#include "platform/data_lock.h"

namespace orvane::platform {

namespace {

class SharedNoWrite : public DataFolderLock {
public:
    explicit SharedNoWrite(HANDLE h) : h_(h) {}
    ~SharedNoWrite() override { CloseHandle(h_); }

private:
    HANDLE h_;
};

std::runtime_error failure(const std::filesystem::path& path, const char* what) {
    return std::runtime_error(std::string(what) + " " + path.string() + " (error " + std::to_string(GetLastError()) +
                              ")");
}

}  // namespace

DataFolderClaim claim_data_folder(const std::filesystem::path& data_dir, std::string_view holder) {
    std::error_code ec;
    std::filesystem::create_directories(data_dir, ec);
    const auto path = data_dir / kDataLockName;
    // Others may read who holds it, none may open it for writing while it is
    // held; the handle is not inherited (no security attributes ask for it).
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        if (GetLastError() != ERROR_SHARING_VIOLATION) throw failure(path, "cannot open");
        DataFolderClaim taken;
        HANDLE r = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        if (r != INVALID_HANDLE_VALUE) {
            char buf[64];
            DWORD n = 0;
            if (ReadFile(r, buf, sizeof buf, &n, nullptr)) taken.holder.assign(buf, n);
            CloseHandle(r);
        }
        while (!taken.holder.empty() && (taken.holder.back() == '\n' || taken.holder.back() == '\r'))
            taken.holder.pop_back();
        return taken;
    }
    // Only a plain file on a disk is a lock (a folder does not open here at all).
    if (GetFileType(h) != FILE_TYPE_DISK) {
        CloseHandle(h);
        throw std::runtime_error("cannot lock " + path.string() + ": it is not a regular file");
    }
    DataFolderClaim mine;
    mine.lock = std::make_unique<SharedNoWrite>(h);
    const std::string line = std::string(holder) + "\n";
    DWORD written = 0;
    if (SetFilePointer(h, 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER || !SetEndOfFile(h) ||
        !WriteFile(h, line.data(), static_cast<DWORD>(line.size()), &written, nullptr) || written != line.size())
        throw failure(path, "cannot write");
    return mine;
}

}  // namespace orvane::platform
