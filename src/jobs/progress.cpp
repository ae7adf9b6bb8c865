/*
 * Maps each install phase to its event name and sends one game-progress event as JSON through the
 * core, dropping any exception the send throws.
 */
#include "jobs/progress.h"

namespace orvane {

const char* phase_name(InstallPhase phase) {
    switch (phase) {
        case InstallPhase::checking: return "checking";
        case InstallPhase::downloading: return "downloading";
        case InstallPhase::paused: return "paused";
        case InstallPhase::verifying: return "verifying";
        case InstallPhase::waiting_for_game: return "waiting_for_game";
        case InstallPhase::installing: return "installing";
    }
    // Reached only by a value outside the enumerators, which is reported as installing.
    return "installing";
}

void emit_progress(const Core& core, std::string_view slug, InstallPhase phase, std::uint64_t downloaded,
                   std::optional<std::uint64_t> total, std::uint64_t bytes_per_second,
                   std::optional<std::uint64_t> unpacked) {
    // An empty unpacked is left out of the JSON, as its record field is omitted.
    GameProgress p{std::string(slug), phase_name(phase), downloaded, total, bytes_per_second, unpacked};
    try {
        core.emit(kGameProgressEvent, json::write(p));
    } catch (const std::exception&) {
    }
}

}  // namespace orvane
