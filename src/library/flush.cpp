#include "library/flush.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "base/user_error.h"

namespace orvane {

void flush_file_system(const std::filesystem::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) throw io_error(system_text(std::error_code(errno, std::generic_category())));
    // syncfs reports write-back errors of the file system since the last call.
    const int result = ::syncfs(fd);
    const int error = errno;
    ::close(fd);
    if (result != 0) throw io_error(system_text(std::error_code(error, std::generic_category())));
}

}  // namespace orvane
