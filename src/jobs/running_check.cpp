/*
 * Decides whether any listed process uses a path inside a folder. It turns the folder, as given
 * and as canonically resolved, into prefixes that end in a separator, then tests each path the
 * process list reports against them. Both sides pass through comparable, so with Windows paths the
 * extended-length marker and letter case are removed before the prefix test.
 */
#include "jobs/running_check.h"

#include <cwctype>
#include <string>
#include <vector>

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
    s.push_back(kSeparator);
    return s;
}

}  // namespace

bool is_running_from(platform::ProcessList& processes, const std::filesystem::path& folder) {
    std::vector<NativeString> prefixes{prefix_of(folder)};
    std::error_code ec;
    // A folder that canonical cannot resolve, such as one that does not exist, leaves only the
    // given prefix, and the error is dropped.
    auto resolved = std::filesystem::canonical(folder, ec);
    if (!ec) prefixes.push_back(prefix_of(resolved));

    for (const auto& used : processes.paths_in_use()) {
        if (used.empty()) continue;
        const NativeString path = comparable(used);
        for (const auto& prefix : prefixes)
            if (path.starts_with(prefix)) return true;
    }
    return false;
}

}  // namespace orvane
