// The archive path rule over entry names a hostile archive could hold: every
// name it accepts becomes a path inside the unpack folder, read with the rules
// of the product's home (both separators, drives, UNC and device prefixes) as
// well as this system's.
//
// Input: the raw entry name.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "library/archive_path.h"

using namespace orvane;

namespace {

bool stays_inside(const std::string& path) {
    const std::filesystem::path root = "/unpack/files";
    const auto rel = (root / path).lexically_normal().lexically_relative(root);
    return !rel.empty() && *rel.begin() != ".." && *rel.begin() != ".";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    const std::string_view name(reinterpret_cast<const char*>(bytes), size);
    const auto entry = entry_path(name);
    if (const auto program = executable_path(name)) {
        // The executable's rule is the entry rule, only stricter.
        if (!entry || entry->path != *program) __builtin_trap();
    }
    if (!entry) return 0;
    const std::string& path = entry->path;
    if (path.empty() || path.find('\0') != std::string::npos) __builtin_trap();
    if (!stays_inside(path)) __builtin_trap();
    // Its own normal form: '/'-joined normal components with no drive, UNC or
    // device prefix and no root, so the path means the same on every system
    // the launcher runs on.
    const auto again = entry_path(path);
    if (!again || again->path != path || again->folder) __builtin_trap();
    return 0;
}
