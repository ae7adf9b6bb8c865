#pragma once
// game_verify: checks every installed file of a game against the catalogue's
// current build and repairs what differs, as one sync run in verify mode under
// the game's job (so it shows progress and can be paused and cancelled like an
// install).
#include <cstdint>
#include <string>

#include "base/json.h"
#include "core/core.h"

namespace orvane {

struct VerifyResult {
    std::uint64_t checked = 0;   // planned files of the build
    std::uint64_t repaired = 0;  // files downloaded again
};

namespace json {
template <>
struct Record<VerifyResult> {
    static constexpr auto fields() {
        return std::tuple{required("checked", &VerifyResult::checked), required("repaired", &VerifyResult::repaired)};
    }
};
}  // namespace json

// Throws UserError: "not_available", "not_installed", "busy",
// "verify_unavailable" for a build that cannot be checked file by file, and
// the sync run's other failures unchanged.
VerifyResult verify_game(Core& core, const std::string& slug);

}  // namespace orvane
