/*
 * Reads and writes the record of the last installed build as compact JSON, and gives each file's
 * size and CRC-32 pair its own codec. Loading turns any failure into no result, so a damaged
 * record only costs a full check. Saving encodes first, then makes the folder and replaces the
 * file atomically.
 */
#include "delta/manifest.h"

#include "base/user_error.h"
#include "library/store.h"
#include "platform/files.h"

namespace orvane {

namespace json {
FileSum Codec<FileSum>::read(const Json& v) {
    if (!v.is_array()) detail::fail_type(v, "a sequence of size and CRC-32");
    if (v.size() != 2)
        detail::fail("invalid length " + std::to_string(v.size()) + ", expected a sequence of size and CRC-32");
    // The size is read as 64-bit and the CRC as 32-bit, so an out-of-range CRC fails here.
    return FileSum{Codec<std::uint64_t>::read(v[0]), Codec<std::uint32_t>::read(v[1])};
}
}  // namespace json

std::optional<Manifest> load_manifest(const AppConfig& config, std::string_view slug) {
    try {
        auto text = read_file_if_exists(store::manifest_path(config, slug), kManifestMax);
        if (!text) return std::nullopt;
        return json::read_text<Manifest>(*text);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

void save_manifest(const AppConfig& config, std::string_view slug, const Manifest& manifest) {
    const auto path = store::manifest_path(config, slug);
    std::string text;
    try {
        // An encoding failure becomes a data_error before any folder or file is touched.
        text = json::compact(json::write(manifest));
    } catch (const json::Error& e) {
        throw data_error(e.what());
    }
    create_dirs(path.parent_path());
    // Replaced whole: a crash mid-write leaves the old manifest or the new one.
    write_file_atomic(path, text);
}

}  // namespace orvane
