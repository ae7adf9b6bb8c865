#pragma once
// The game-progress event: what a running install, update or verification is
// doing, sent to the interface as it goes.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "api/meter.h"
#include "base/json.h"
#include "core/core.h"

namespace orvane {

enum class InstallPhase { checking, downloading, paused, verifying, waiting_for_game, installing };

// "checking", "downloading", "paused", "verifying", "waiting_for_game", "installing".
const char* phase_name(InstallPhase phase);

struct GameProgress {
    std::string slug;
    std::string phase;  // phase_name of an InstallPhase
    std::uint64_t downloaded = 0;
    std::optional<std::uint64_t> total;  // null when unknown
    std::uint64_t bytes_per_second = 0;  // 0 outside transfers
    // Of a full install, how far the unpack has gone through the archive, in
    // archive bytes (at most `downloaded`), so that one bar shows the
    // download and the unpack inside it. Carried by "downloading" and
    // "paused" while entries are unpacked as the archive arrives, and by
    // "verifying" and every "installing" after the download: it keeps
    // growing while the rest is unpacked and equals `total` in the last
    // "installing", as the folder is put in place. Left out by every other
    // event (updates and repairs file by file, the game wait).
    std::optional<std::uint64_t> unpacked;
};

namespace json {
template <>
struct Record<GameProgress> {
    static constexpr auto fields() {
        return std::tuple{required("slug", &GameProgress::slug), required("phase", &GameProgress::phase),
                          required("downloaded", &GameProgress::downloaded), optional("total", &GameProgress::total),
                          required("bytes_per_second", &GameProgress::bytes_per_second),
                          omitted("unpacked", &GameProgress::unpacked)};
    }
};
}  // namespace json

inline constexpr std::string_view kGameProgressEvent = "game-progress";

// Sends one game-progress event; a failure to deliver it is ignored, since
// progress is only ever a view of work that goes on regardless.
void emit_progress(const Core& core, std::string_view slug, InstallPhase phase, std::uint64_t downloaded,
                   std::optional<std::uint64_t> total, std::uint64_t bytes_per_second,
                   std::optional<std::uint64_t> unpacked = std::nullopt);

}  // namespace orvane
