#include "delta/plan.h"

#include <set>

namespace orvane {

namespace {

constexpr std::string_view kMacMetadata = "__MACOSX/";

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

bool is_separator(char c) { return c == '/' || c == '\\'; }

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The name itself or something inside it as a folder.
bool names_or_contains(std::string_view name, std::string_view path) {
    return name == path || (starts_with(name, path) && name.size() > path.size() && name[path.size()] == '/');
}

bool is_mac_metadata(std::string_view name) { return name.size() > 8 && starts_with(name, kMacMetadata); }

// The single folder every entry lives in, when the executable is only found
// inside it; archives made by zipping a folder look like that.
std::string root_prefix(const std::vector<ArchiveEntry>& entries, std::string_view executable) {
    for (const auto& e : entries)
        if (names_or_contains(e.name, executable)) return {};
    std::set<std::string_view> top;
    for (const auto& e : entries) {
        std::string_view name = e.name;
        if (is_mac_metadata(name) || starts_with(name, ".")) continue;
        std::string_view part = name.substr(0, name.find('/'));
        if (part.empty()) continue;
        top.insert(part);
        if (top.size() > 1) return {};
    }
    if (top.size() != 1) return {};
    const std::string prefix = std::string(*top.begin()) + "/";
    const std::string inside = prefix + std::string(executable);
    for (const auto& e : entries)
        if (names_or_contains(e.name, inside)) return prefix;
    return {};
}

}  // namespace

std::optional<std::string> normal_relative_path(std::string_view name) {
    if (name.empty() || name.find('\0') != std::string_view::npos) return std::nullopt;
    // A leading separator is a root, two of them a UNC or device prefix
    // ("\\server\share", "\\?\", "\\.\"); a letter and a colon a drive.
    if (is_separator(name[0])) return std::nullopt;
    if (name.size() >= 2 && is_ascii_letter(name[0]) && name[1] == ':') return std::nullopt;

    std::string out;
    bool first = true;
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t end = start;
        while (end < name.size() && !is_separator(name[end])) ++end;
        const std::string_view part = name.substr(start, end - start);
        if (part == "..") return std::nullopt;
        if (part == ".") {
            if (first) return std::nullopt;
        } else if (!part.empty()) {
            if (!out.empty()) out += '/';
            out += part;
        }
        first = false;
        start = end + 1;
    }
    if (out.empty()) return std::nullopt;
    return out;
}

std::vector<PlannedFile> plan_files(const std::vector<ArchiveEntry>& entries, std::string_view executable) {
    const std::string prefix = root_prefix(entries, executable);
    std::vector<PlannedFile> planned;
    for (const auto& e : entries) {
        std::string_view name = e.name;
        if (name.ends_with('/') || starts_with(name, kMacMetadata)) continue;
        if (!starts_with(name, prefix) || name == prefix) continue;
        name.remove_prefix(prefix.size());
        auto path = normal_relative_path(name);
        if (!path) continue;
        planned.push_back(PlannedFile{std::move(*path), e});
    }
    return planned;
}

UserError executable_missing_error() {
    return UserError("delta_unsupported", "The program isn't where the build says.");
}

void check_executable(const std::vector<PlannedFile>& planned, std::string_view executable) {
    while (executable.ends_with('/')) executable.remove_suffix(1);
    for (const auto& f : planned)
        if (names_or_contains(f.path, executable)) return;
    throw executable_missing_error();
}

}  // namespace orvane
