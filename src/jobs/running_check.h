#pragma once
// Whether any process runs from inside a folder. Kept apart from the game wait so
// that it needs nothing but the process list.
#include <filesystem>

#include "platform/processes.h"

namespace orvane {

// True when some process runs from inside `folder` (its executable, its working
// folder or its script, as the process list tells them): under the folder as
// given or as the file system resolves it (a data folder reached through a link
// shows up resolved in the process list). Paths compare by the platform's rules
// (case-insensitive with Windows paths and without their extended-length marker
// "\\?\", exact elsewhere) and every prefix ends in a separator, so "<slug>-tools"
// is not inside "<slug>".
bool is_running_from(platform::ProcessList& processes, const std::filesystem::path& folder);

}  // namespace orvane
