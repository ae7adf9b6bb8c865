#pragma once
// The record of the build installed last time: its version and, per file, the
// size and CRC-32 it was installed with. An update trusts a file whose build
// entry still has these values without reading it.
//
// Stored compactly at <data>/manifests/<slug>.json:
//   {"version":"1.2","files":{"bin/game":[1234,305419896],...}}
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/config.h"
#include "base/json.h"

namespace orvane {

// Uncompressed size and CRC-32 of one file; JSON [size, crc32].
struct FileSum {
    std::uint64_t size = 0;
    std::uint32_t crc32 = 0;

    friend bool operator==(const FileSum&, const FileSum&) = default;
};

struct Manifest {
    std::string version;
    // Planned relative path -> sum. std::map orders keys by bytes, which is the
    // order the file is written in.
    std::map<std::string, FileSum> files;

    friend bool operator==(const Manifest&, const Manifest&) = default;
};

namespace json {
template <>
struct Codec<FileSum> {
    static FileSum read(const Json& v);
    static Json write(const FileSum& v) { return Json::array({v.size, v.crc32}); }
};
template <>
struct Record<Manifest> {
    static constexpr bool array_form = true;
    static constexpr auto fields() {
        return std::tuple{required("version", &Manifest::version), required("files", &Manifest::files)};
    }
};
}  // namespace json

// The stored manifest of `slug`, or none when there is none that can be read:
// a missing, unreadable or damaged file only means every file gets checked.
std::optional<Manifest> load_manifest(const AppConfig& config, std::string_view slug);

// Replaces the stored manifest of `slug`, creating the manifests folder first.
// Throws UserError ("io"; a data folder failure as the store reports it).
void save_manifest(const AppConfig& config, std::string_view slug, const Manifest& manifest);

}  // namespace orvane
