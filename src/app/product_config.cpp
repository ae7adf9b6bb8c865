/*
 * Fills AppConfig from build-time constants and the platform's data and temporary folders.
 */
#include "app/product_config.h"

#include "base/identity.h"
#include "platform/paths.h"

namespace orvane {

AppConfig product_config() {
    AppConfig c;
    c.website = std::string(kBuiltInWebsite);
    // A failed lookup leaves data_dir empty; data_dir() later reports the kept message.
    try {
        c.data_dir = platform::user_data_root() / std::string(kIdentifier);
    } catch (const std::exception& e) {
        c.data_dir_error = e.what();
    }
    c.temp_dir = platform::temp_root();
    return c;
}

}  // namespace orvane
