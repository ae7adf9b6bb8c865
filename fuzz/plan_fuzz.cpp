// Planning over names a hostile archive could hold: whatever they are, every
// planned path stays inside the install folder.
//
// Input: the build's executable path, then entry names, separated by '\n'.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "delta/plan.h"

using namespace orvane;

namespace {

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// A relative path of normal components joined by single '/'.
bool safe(const std::string& path) {
    if (path.empty() || path.find('\\') != std::string::npos || path.find('\0') != std::string::npos) return false;
    if (path.front() == '/' || path.back() == '/') return false;
    if (path.size() >= 2 && is_letter(path[0]) && path[1] == ':') return false;
    std::size_t start = 0;
    for (;;) {
        const auto slash = path.find('/', start);
        const std::string part = path.substr(start, slash - start);
        if (part.empty() || part == "." || part == "..") return false;
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    // And the file system agrees: joined to a folder, it stays below it.
    const std::filesystem::path root = "/install/game";
    const auto joined = (root / path).lexically_normal();
    const auto rel = joined.lexically_relative(root);
    return !rel.empty() && *rel.begin() != "..";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(bytes), size);
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (;;) {
        const auto nl = text.find('\n', start);
        lines.push_back(text.substr(start, nl - start));
        if (nl == std::string::npos) break;
        start = nl + 1;
    }
    const std::string executable = lines.front();
    std::vector<ArchiveEntry> entries;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        ArchiveEntry e;
        e.name = lines[i];
        e.local_header_offset = i * 100;
        e.data_end = i * 100 + 50;
        entries.push_back(std::move(e));
    }

    const auto planned = plan_files(entries, executable);
    if (planned.size() > entries.size()) __builtin_trap();
    for (const auto& f : planned) {
        if (!safe(f.path)) __builtin_trap();
        // Planning is a fixed point: a planned path plans as itself.
        const auto again = entry_path(f.path);
        if (!again || again->path != f.path || again->folder) __builtin_trap();
    }
    if (const auto exe = executable_path(executable); exe && !safe(*exe)) __builtin_trap();
    try {
        check_executable(planned, executable);
    } catch (const UserError& e) {
        if (e.code() != ErrorCode::delta_unsupported) __builtin_trap();
    }
    return 0;
}
