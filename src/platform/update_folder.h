#pragma once
// The folder the launcher installer is downloaded into and started from. Only
// this user may reach it: whoever can write there chooses the program the
// launcher starts.
#include <filesystem>

#include "base/config.h"

namespace orvane::platform {

// Linux: "OrvaneDesktopUpdate" in the launcher's data folder; the temporary
// folder there is shared by every account, and a folder or link of that name
// another account put there must never be used. Windows: the same name in the
// per-user temporary folder, which is private to the user already. Throws
// UserError "internal" when the data folder is unknown.
std::filesystem::path update_folder(const AppConfig& config);

// Removes what an earlier attempt left at `folder` and makes it again, empty
// and private (Linux: a real folder, not a link, owned by this user, mode 0700,
// in a parent folder that only its owner may change). Something of another
// account's at that name is refused and left alone; a link of our own is
// removed, never followed. Throws std::runtime_error with the reason.
void make_private_folder(const std::filesystem::path& folder);

}  // namespace orvane::platform
