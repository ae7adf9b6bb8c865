#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>

#include "platform/error_text.h"
#include "platform/update_folder.h"

namespace orvane::platform {

namespace {

[[noreturn]] void fail_errno(int err) {
    throw std::runtime_error(error_text(err));
}

struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

std::filesystem::path update_folder(const AppConfig& config) { return data_dir(config) / "OrvaneDesktopUpdate"; }

void make_private_folder(const std::filesystem::path& folder) {
    const uid_t me = ::geteuid();
    // Whoever may rename entries in the parent could put their own folder in
    // place of ours between the check and the use.
    const auto parent = folder.parent_path();
    struct stat st {};
    if (::stat(parent.c_str(), &st) != 0) fail_errno(errno);
    if ((st.st_uid != me && st.st_uid != 0) || ((st.st_mode & S_IWOTH) && !(st.st_mode & S_ISVTX)))
        throw std::runtime_error("The folder " + parent.string() + " can be changed by other users.");

    if (::lstat(folder.c_str(), &st) == 0) {
        if (st.st_uid != me)
            throw std::runtime_error("The update folder " + folder.string() + " belongs to another user.");
        // A link goes itself; what it points at stays.
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
        if (ec) throw std::runtime_error(ec.message());
    } else if (errno != ENOENT) {
        fail_errno(errno);
    }

    if (::mkdir(folder.c_str(), 0700) != 0) fail_errno(errno);
    // Checked through the folder itself, not its name, and made 0700 whatever
    // the process's umask took away.
    Fd dir{::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
    if (dir.fd < 0) fail_errno(errno);
    if (::fstat(dir.fd, &st) != 0) fail_errno(errno);
    if (!S_ISDIR(st.st_mode) || st.st_uid != me)
        throw std::runtime_error("The update folder " + folder.string() + " belongs to another user.");
    if (::fchmod(dir.fd, 0700) != 0) fail_errno(errno);
}

}  // namespace orvane::platform
