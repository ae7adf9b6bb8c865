/*
 * Runs the platform's file system sync and rethrows its FileError as io_error with the same text.
 */
#include "library/flush.h"

#include "base/user_error.h"
#include "platform/file_system.h"

namespace orvane {

void flush_file_system(const std::filesystem::path& folder) {
    try {
        platform::sync_file_system(folder);
    } catch (const platform::FileError& e) {
        throw io_error(e.what());
    }
}

}  // namespace orvane
