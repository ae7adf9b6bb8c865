/*
 * Returns the configured data folder. An empty path throws an internal error with the recorded
 * reason, or a generic one.
 */
#include "base/config.h"

#include "base/user_error.h"

namespace orvane {

std::filesystem::path data_dir(const AppConfig& config) {
    if (config.data_dir.empty())
        throw internal_error(config.data_dir_error.empty() ? "The data folder is not known."
                                                            : config.data_dir_error);
    return config.data_dir;
}

}  // namespace orvane
