#include "delta/plan.h"

#include <set>

namespace orvane {

namespace {

constexpr std::string_view kMacMetadata = "__MACOSX/";

// The resource forks a Mac adds beside what it zips: the "__MACOSX" folder
// and everything in it.
bool is_mac_metadata(const ArchivePath& name) {
    return name.path.starts_with(kMacMetadata) || (name.folder && name.path == kMacMetadata.substr(0, 8));
}

// The name itself or something inside it as a folder.
bool names_or_contains(std::string_view name, std::string_view path) {
    return name == path || (name.starts_with(path) && name.size() > path.size() && name[path.size()] == '/');
}

// The single folder every entry lives in, when the executable is only found
// inside it; archives made by zipping a folder look like that. Names are
// compared in their normal form, so separators and "." do not matter.
std::string root_prefix(const std::vector<std::optional<ArchivePath>>& names, std::string_view executable) {
    for (const auto& n : names)
        if (n && names_or_contains(n->path, executable)) return {};
    std::set<std::string_view> top;
    for (const auto& n : names) {
        if (!n || is_mac_metadata(*n) || n->path.starts_with('.')) continue;
        top.insert(std::string_view(n->path).substr(0, n->path.find('/')));
        if (top.size() > 1) return {};
    }
    if (top.size() != 1) return {};
    const std::string prefix = std::string(*top.begin()) + "/";
    const std::string inside = prefix + std::string(executable);
    for (const auto& n : names)
        if (n && names_or_contains(n->path, inside)) return prefix;
    return {};
}

}  // namespace

bool wants_execute(const PlannedFile& f, std::string_view program) {
    if (f.is_symlink()) return false;
    return (f.entry.unix_flag && (f.entry.unix_mode & 0111) != 0) || f.path == program;
}

unsigned wanted_permissions(const PlannedFile& f, std::string_view program) {
    const ArchiveEntry& e = f.entry;
    unsigned bits = e.unix_flag && (e.unix_mode & 0777) != 0 ? (e.unix_mode & 0777) | 0600 : 0644;
    if (f.path == program) bits |= 0755;
    return bits;
}

namespace {

// The entries' names by the path rule, and the build's root folder ("" for none).
struct Names {
    std::vector<std::optional<ArchivePath>> names;
    std::string prefix;
};

Names names_of(const std::vector<ArchiveEntry>& entries, std::string_view executable) {
    Names out;
    out.names.reserve(entries.size());
    for (const auto& e : entries) out.names.push_back(entry_path(e.name));
    const auto program = executable_path(executable);
    if (program) out.prefix = root_prefix(out.names, *program);
    return out;
}

// Without the root folder, a name inside it must still pass the path rule
// ("G/C:" would otherwise name a drive).
bool passes_without_root(const ArchivePath& name, const std::string& prefix) {
    if (prefix.empty() || !name.path.starts_with(prefix)) return true;
    const std::string path = name.path.substr(prefix.size());
    if (path.empty()) return true;  // the root folder itself
    const auto inner = entry_path(path);
    return inner && inner->path == path;
}

}  // namespace

std::vector<PlannedFile> plan_files(const std::vector<ArchiveEntry>& entries, std::string_view executable) {
    const Names n = names_of(entries, executable);
    std::vector<PlannedFile> planned;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto& name = n.names[i];
        if (!name || name->folder || is_mac_metadata(*name)) continue;
        if (!name->path.starts_with(n.prefix) || !passes_without_root(*name, n.prefix)) continue;
        planned.push_back(PlannedFile{name->path.substr(n.prefix.size()), entries[i]});
    }
    return planned;
}

std::vector<bool> unpacked_entries(const std::vector<ArchiveEntry>& entries, std::string_view executable) {
    const Names n = names_of(entries, executable);
    std::vector<bool> out(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i)
        out[i] = n.names[i] && passes_without_root(*n.names[i], n.prefix);
    return out;
}

UserError executable_missing_error() {
    return UserError(ErrorCode::delta_unsupported, "The program isn't where the build says.");
}

void check_executable(const std::vector<PlannedFile>& planned, std::string_view executable) {
    if (const auto program = executable_path(executable))
        for (const auto& f : planned)
            if (names_or_contains(f.path, *program)) return;
    throw executable_missing_error();
}

}  // namespace orvane
