#include "base/config.h"

#include "base/identity.h"
#include "base/user_error.h"
#include "platform/paths.h"

namespace orvane {

std::filesystem::path data_dir(const AppConfig& config) {
    if (config.data_dir.empty())
        throw internal_error(config.data_dir_error.empty() ? "The data folder is not known."
                                                            : config.data_dir_error);
    return config.data_dir;
}

AppConfig product_config() {
    AppConfig c;
    c.website = std::string(kBuiltInWebsite);
    try {
        c.data_dir = platform::user_data_root() / std::string(kIdentifier);
    } catch (const std::exception& e) {
        c.data_dir_error = e.what();
    }
    c.temp_dir = platform::temp_root();
    return c;
}

}  // namespace orvane
