#pragma once
// Replacing the running launcher with the version on offer: the installer is
// checked before anything touches the disk, downloaded into a fresh folder
// while it is hashed, started only when its size and digest match, and the
// launcher then ends so that the installer can replace it.
#include <chrono>
#include <functional>
#include <string>

#include "app/core.h"
#include "base/json.h"

namespace orvane {

// Installer name suffix of this platform's programs.
#if defined(_WIN32)
inline constexpr const char* kExecutableSuffix = ".exe";
#else
inline constexpr const char* kExecutableSuffix = "";
#endif

struct UpdateInstallTiming {
    std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
    std::chrono::milliseconds progress_every{150};
    std::chrono::milliseconds exit_after{600};
};

// Returns null once the exit has been requested. Throws UserError.
Json update_install(Core& core, const UpdateInstallTiming& timing = {});

namespace commands {
Json update_install(Core& core, const Json& args);
}

}  // namespace orvane
