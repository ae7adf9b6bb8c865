#pragma once
// One launcher per user and data folder: whichever program holds the lock file
// in the data folder (the window or a dev host) is the only one that works on
// that folder, for as long as its process lives. The lock is the operating
// system's own (released when the process ends, however it ends) and its
// handle is never inherited by the programs the launcher starts.
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace orvane::platform {

class DataFolderLock {
public:
    virtual ~DataFolderLock() = default;
};

struct DataFolderClaim {
    // Held for as long as it lives; null when another process holds the folder.
    std::unique_ptr<DataFolderLock> lock;
    // When held elsewhere: the name its holder gave (may be empty while the
    // holder is still writing it).
    std::string holder;
};

// The lock file's name inside the data folder.
inline constexpr const char* kDataLockName = "launcher.lock";

// Takes the folder for this process under `holder` ("window", "devhost"),
// creating the folder when it is missing. Throws std::runtime_error with the
// lock file's path and the reason when it cannot be locked at all (a file of
// other rights, a folder, a link or a pipe in its place): the caller then
// works on nothing, since another launcher may be working on the folder.
DataFolderClaim claim_data_folder(const std::filesystem::path& data_dir, std::string_view holder);

}  // namespace orvane::platform
