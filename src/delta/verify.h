#pragma once
// game_verify: checks every installed file of a game against the catalogue's
// current build and repairs what differs, as one sync run in verify mode under
// the game's job (so it shows progress and can be paused and cancelled like an
// install).
#include "app/core.h"
#include "base/json.h"

namespace orvane::commands {

// {slug} -> {checked, repaired}. Throws UserError: "not_available",
// "not_installed", "busy", "verify_unavailable" for a build that cannot be
// checked file by file, and the sync run's other failures unchanged.
Json game_verify(Core& core, const Json& args);

}  // namespace orvane::commands
