#pragma once
// Acting on an installed game: start it, show its folder, remove it.
#include <filesystem>
#include <optional>
#include <string_view>

#include "base/config.h"
#include "core/core.h"
#include "library/store.h"

namespace orvane {

struct InstalledLookup {
    InstalledGame game;
    std::filesystem::path folder;  // games/<slug>
};

// The registry entry and install folder of `slug`. Throws "invalid" ("Unknown
// game.") for a slug that is not one, "not_installed" when the registry has no
// entry, and the registry's own errors unchanged.
InstalledLookup lookup_installed(const AppConfig& config, std::string_view slug);

// Starts the game's program with no arguments in the folder that holds it.
// Throws UserError (busy, already_running, bad_build, missing_files, launch_failed, ...).
void launch_game(Core& core, std::string_view slug);
// Shows the install folder in the file manager. Throws UserError (open_failed, ...).
void open_game_folder(Core& core, std::string_view slug);
// Removes the install folder, the manifest and the registry entry. Refused while
// a job works on the slug or the game runs. Throws UserError.
void uninstall_game(Core& core, std::string_view slug);

}  // namespace orvane
