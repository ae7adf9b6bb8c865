#pragma once
// The configuration the shipped launcher runs with.
#include "base/config.h"

namespace orvane {

// AppConfig of the shipped launcher: the built-in website, the platform's data
// and temporary folders.
AppConfig product_config();

}  // namespace orvane
