/*
 * Applies the archive name rule. split breaks a name at either separator; it resolves or refuses
 * "." and "..", and refuses roots, drives, NUL and, with Windows paths, the names Windows
 * reserves. joined rebuilds the kept components with '/'. entry_path uses the lenient form and
 * executable_path the strict one. link_stays_inside checks a link's stored target text against the
 * depth of its own path without touching the disk.
 */
#include "library/archive_path.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>
#include <vector>

namespace orvane {

namespace {

constexpr bool kWindowsPaths = std::filesystem::path::preferred_separator == '\\';

bool is_separator(char c) { return c == '/' || c == '\\'; }

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool is_drive(std::string_view s) { return s.size() >= 2 && is_ascii_letter(s[0]) && s[1] == ':'; }

// A component Windows will not create as asked: a device name, with or
// without an extension, or a name it silently trims.
bool reserved_on_windows(std::string_view part) {
    // part is never empty here, because split calls this only for non-empty components, so back()
    // is defined.
    if (part.back() == '.' || part.back() == ' ') return true;
    // The device test looks at the text before the first dot, with trailing spaces dropped and
    // letters upper-cased. So "nul .txt" gives NUL and "Com3.log" gives COM3.
    std::string stem(part.substr(0, part.find('.')));
    while (!stem.empty() && stem.back() == ' ') stem.pop_back();
    std::transform(stem.begin(), stem.end(), stem.begin(), [](unsigned char c) { return std::toupper(c); });
    static constexpr std::array<std::string_view, 4> kDevices = {"CON", "PRN", "AUX", "NUL"};
    if (std::find(kDevices.begin(), kDevices.end(), stem) != kDevices.end()) return true;
    // Only a single digit from 1 to 9 counts, so COM0 and COM10 are allowed.
    return stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT")) && stem[3] >= '1' &&
           stem[3] <= '9';
}

struct Parts {
    std::vector<std::string_view> parts;
    bool folder = false;
};

// The components of `name`, or none when it is refused. With `strict`, ".."
// and a leading "." refuse the name instead of being resolved.
std::optional<Parts> split(std::string_view name, bool strict) {
    if (name.empty() || name.find('\0') != std::string_view::npos) return std::nullopt;
    // A leading separator of either kind, or a drive at the very start, is refused here. A drive
    // that surfaces only after ".." is caught after the loop.
    if (is_separator(name[0]) || is_drive(name)) return std::nullopt;
    Parts out;
    out.folder = is_separator(name.back());
    bool first = true;
    std::size_t start = 0;
    // The loop runs once more when start equals the size, so the last component is read. A
    // trailing separator yields an empty part, which is skipped.
    while (start <= name.size()) {
        std::size_t end = start;
        while (end < name.size() && !is_separator(name[end])) ++end;
        const std::string_view part = name.substr(start, end - start);
        if (part == "..") {
            // In entry names ".." removes the component kept before it. So "a/b/../c" gives a/c,
            // while "../a" and "a/../../b" are refused.
            if (strict || out.parts.empty()) return std::nullopt;
            out.parts.pop_back();
        } else if (part == ".") {
            // Strict mode refuses only a "." in the first component. Later ones are dropped, as in
            // entry names.
            if (strict && first) return std::nullopt;
        } else if (!part.empty()) {
            if (kWindowsPaths && reserved_on_windows(part)) return std::nullopt;
            out.parts.push_back(part);
        }
        first = false;
        start = end + 1;
    }
    // ".." can bring a drive to the front ("a/../C:x"), which on Windows
    // would replace the game folder when joined to it.
    if (out.parts.empty() || is_drive(out.parts.front())) return std::nullopt;
    return out;
}

std::string joined(const std::vector<std::string_view>& parts) {
    std::string out;
    for (const auto part : parts) {
        if (!out.empty()) out += '/';
        out += part;
    }
    return out;
}

}  // namespace

std::optional<ArchivePath> entry_path(std::string_view name) {
    auto parts = split(name, false);
    if (!parts) return std::nullopt;
    return ArchivePath{joined(parts->parts), parts->folder};
}

std::optional<std::string> executable_path(std::string_view executable) {
    auto parts = split(executable, true);
    if (!parts) return std::nullopt;
    return joined(parts->parts);
}

bool link_stays_inside(std::string_view link_path, std::string_view target) {
    if (target.empty() || target.size() > kMostLinkTarget || target.front() == '/') return false;
    if (target.find_first_of(std::string_view("\\\0", 2)) != std::string_view::npos) return false;
    // Each '/' in link_path is one folder the link lies in, and so one ".." the target may climb.
    // For "a/b/l" that is two.
    std::size_t ups_allowed = static_cast<std::size_t>(std::count(link_path.begin(), link_path.end(), '/'));
    bool named = false;  // a name came: ".." may no longer follow
    std::size_t start = 0;
    while (start <= target.size()) {
        std::size_t end = target.find('/', start);
        if (end == std::string_view::npos) end = target.size();
        const std::string_view part = target.substr(start, end - start);
        if (part == "..") {
            // A ".." after a name, or one beyond the link's depth, refuses the target. For link
            // "a/l", "../x" passes, while "../../x" and "x/../y" do not.
            if (named || ups_allowed == 0) return false;
            --ups_allowed;
        } else if (part.empty() || part == ".") {
            // Empty components refuse the target, so a trailing '/', a "//" or "a/./b" is not
            // accepted.
            return false;
        } else {
            named = true;
        }
        start = end + 1;
    }
    // A target made only of ".." names no file and is refused.
    return named;
}

}  // namespace orvane
