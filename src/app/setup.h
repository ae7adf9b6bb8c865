#pragma once
// The setup step of the core, which needs the settings module above it.
#include "core/core.h"

namespace orvane {

// Run once the window exists and before the first command: the stored
// download limit goes to the throttle. Never fails.
void setup(Core& core);

}  // namespace orvane
