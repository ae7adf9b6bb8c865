// The unpacker's name rule over entry names a hostile archive could hold:
// every name it accepts becomes a path inside the unpack folder, read with the
// rules of the product's home (both separators, drives, UNC and device
// prefixes) as well as this system's.
//
// Input: the raw entry name.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "delta/plan.h"
#include "games/install_unpack.h"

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
    const auto path = unpack_relative_path(name);
    if (!path) return 0;
    if (path->empty() || path->find('\0') != std::string::npos) __builtin_trap();
    if (!stays_inside(*path)) __builtin_trap();
    // Already in the planner's form: '/'-joined normal components with no
    // drive, UNC or device prefix and no root, so the path means the same on
    // every system the launcher runs on.
    const auto normal = normal_relative_path(*path);
    if (!normal || *normal != *path) __builtin_trap();
    // A name the planner keeps unpacks to the same path, so the manifest lists
    // what was written.
    if (const auto planned = normal_relative_path(name); planned && *planned != *path) __builtin_trap();
    return 0;
}
