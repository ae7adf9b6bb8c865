// The entry decoder over bytes a hostile server could send: the input is an
// archive; its directory is read as the launcher reads it, and every entry it
// lists is decoded from the same bytes, fed in pieces whose sizes the input's
// first byte chooses. Nothing may be decoded past an entry's stated size.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "zip/directory.h"
#include "zip/entry.h"

using namespace orvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::size_t piece = 1 + data[0] % 64 * 97;
    const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::vector<ArchiveEntry> entries;
    try {
        entries = read_archive_directory([&](const transfer::Range& range) {
            std::uint64_t first = 0, end = bytes.size();
            if (range.kind == transfer::Range::Kind::suffix) {
                first = range.count >= bytes.size() ? 0 : bytes.size() - range.count;
            } else {
                first = std::min<std::uint64_t>(range.first, bytes.size());
                if (range.kind == transfer::Range::Kind::span && range.last < bytes.size()) end = range.last + 1;
            }
            return RangeBody{std::string(bytes.substr(first, end > first ? end - first : 0)), bytes.size()};
        });
    } catch (const UserError&) {
        return 0;
    }
    EntryDecoder decoder;
    for (const ArchiveEntry& e : entries) {
        std::uint64_t out = 0;
        try {
            decoder.start(e, [&](const unsigned char*, std::size_t n) {
                out += n;
                if (out > e.uncompressed_size) __builtin_trap();  // past the stated size
            });
            std::uint64_t at = e.local_header_offset;
            while (!decoder.done() && at < e.data_end && at < bytes.size()) {
                const auto n = static_cast<std::size_t>(
                    std::min<std::uint64_t>({piece, e.data_end - at, bytes.size() - at}));
                at += decoder.feed(bytes.substr(static_cast<std::size_t>(at), n));
            }
            if (decoder.done() && out != e.uncompressed_size) __builtin_trap();  // done, but not all of it
        } catch (const EntryError&) {
        }
    }
    return 0;
}
