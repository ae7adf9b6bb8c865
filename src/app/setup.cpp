/*
 * Applies the stored download limit to the library's throttle.
 */
#include "app/setup.h"

#include "settings/settings.h"

namespace orvane {

void setup(Core& core) { core.library.throttle.set_limit(load_settings(core.config).download_limit_mbps); }

}  // namespace orvane
