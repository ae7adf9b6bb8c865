/*
 * Detects whether a running process was started from a game's folder by comparing executable paths
 * as text against the folder's prefix. It also holds an install job back until no such process
 * remains. game_wait repeats these steps: mark the job as applying, and return if the folder is
 * gone or nothing runs from it. Otherwise it clears the mark, reports waiting_for_game and waits
 * on the job's notifier before looking again.
 */
#include "games/running.h"

#include <cwctype>
#include <optional>
#include <vector>

#include "games/progress.h"

namespace orvane {

namespace {

using NativeString = std::filesystem::path::string_type;
using NativeChar = NativeString::value_type;

constexpr NativeChar kSeparator = std::filesystem::path::preferred_separator;
// Windows paths ignore case and may carry the extended-length marker; the rest
// compare byte for byte.
constexpr bool kWindowsPaths = kSeparator == NativeChar('\\');

NativeString comparable(const std::filesystem::path& p) {
    NativeString s = p.native();
    if constexpr (kWindowsPaths) {
        const NativeString marker = {NativeChar('\\'), NativeChar('\\'), NativeChar('?'), NativeChar('\\')};
        if (s.starts_with(marker)) s.erase(0, marker.size());
        for (auto& c : s) c = static_cast<NativeChar>(std::towlower(static_cast<std::wint_t>(c)));
    }
    return s;
}

NativeString prefix_of(const std::filesystem::path& folder) {
    NativeString s = comparable(folder);
    while (!s.empty() && (s.back() == kSeparator || s.back() == NativeChar('/'))) s.pop_back();
    // The trailing separator stops a folder such as games/foo from matching programs under
    // games/foobar.
    s.push_back(kSeparator);
    return s;
}

}  // namespace

bool is_running_from(platform::ProcessList& processes, const std::filesystem::path& folder) {
    std::vector<NativeString> prefixes{prefix_of(folder)};
    std::error_code ec;
    auto resolved = std::filesystem::canonical(folder, ec);
    // The resolved path is checked as well, so a process path reported through the folder's real
    // location also matches.
    if (!ec) prefixes.push_back(prefix_of(resolved));

    for (const auto& exe : processes.executable_paths()) {
        if (exe.empty()) continue;
        const NativeString path = comparable(exe);
        for (const auto& prefix : prefixes)
            if (path.starts_with(prefix)) return true;
    }
    return false;
}

void game_wait(Core& core, std::string_view slug, InstallJob& job, const std::filesystem::path& folder,
               std::uint64_t bytes, const JobWait& wait) {
    for (;;) {
        const auto seen = job.notifier.generation();
        // Set before the look, so a launch that checks the mark after this point
        // is refused instead of slipping in behind the check.
        job.applying = true;
        std::error_code ec;
        // Returns with applying still set, so launch_game stays refused as busy while the job goes
        // on.
        if (!std::filesystem::exists(folder, ec) || !is_running_from(*core.platform.processes, folder)) return;
        job.applying = false;
        emit_progress(core, slug, InstallPhase::waiting_for_game, bytes, bytes, 0);
        // Cancellation is only noticed after a running game was found.
        if (job.cancelled) throw cancelled_error();
        wait(job.notifier, seen, kGameRecheck);
    }
}

}  // namespace orvane
