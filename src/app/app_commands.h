#pragma once
// The two commands that belong to no other area.
#include "core/core.h"

namespace orvane {

// {version, platform, website}
Json app_info(const Core& core);
// Opens a page of the website in the user's browser; links elsewhere are refused.
void open_website(Core& core, const std::string& path);

}  // namespace orvane
