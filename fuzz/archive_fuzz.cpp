// The remote archive directory reader over bytes a hostile server could send.
//
// Input: 4 bytes that place the data at a virtual offset in a larger file (so
// that 64-bit offsets and lies about the total size are reached), then the
// data. The fetcher serves ranges of that virtual file the way a server does,
// with zeros before the data.
#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <string>

#include "zip/directory.h"

using namespace orvane;

namespace {

// What one answer may hold at most; a larger range comes back short, as from a
// server that cut it off.
constexpr std::uint64_t kMaxAnswer = 1 << 20;

struct VirtualFile {
    std::uint64_t lead = 0;  // zero bytes before the data
    std::string_view data;
    int requests = 0;

    std::uint64_t size() const { return lead + data.size(); }

    RangeBody fetch(const transfer::Range& range) {
        ++requests;
        const std::uint64_t total = size();
        std::uint64_t first = 0, last = 0;
        switch (range.kind) {
            case transfer::Range::Kind::suffix:
                first = range.count >= total ? 0 : total - range.count;
                last = total == 0 ? 0 : total - 1;
                break;
            case transfer::Range::Kind::span:
                first = range.first;
                last = range.last;
                if (last < first) __builtin_trap();  // the reader never asks for an empty range
                break;
            case transfer::Range::Kind::from: __builtin_trap();  // the reader always names its end
        }
        if (total == 0 || first >= total) throw UserError(ErrorCode::download_failed, "The download failed (error 416).");
        if (last >= total) last = total - 1;
        if (last - first + 1 > kMaxAnswer) last = first + kMaxAnswer - 1;
        RangeBody out;
        out.total = total;
        if (first < lead) out.body.append(static_cast<std::size_t>(std::min(last + 1, lead) - first), '\0');
        if (last >= lead) {
            const std::uint64_t from = std::max(first, lead) - lead;
            out.body.append(data.substr(static_cast<std::size_t>(from), static_cast<std::size_t>(last - lead - from + 1)));
        }
        return out;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    if (size < 4) return 0;
    VirtualFile file;
    for (int i = 0; i < 4; ++i) file.lead = (file.lead << 8) | bytes[i];
    file.lead <<= 8;  // up to 1 TiB of lead, in 256-byte steps
    file.data = std::string_view(reinterpret_cast<const char*>(bytes + 4), size - 4);

    try {
        const auto entries = read_archive_directory([&](const transfer::Range& r) { return file.fetch(r); });
        if (entries.empty()) __builtin_trap();  // an empty list is an error, never a result
        for (const auto& e : entries)
            if (e.data_end <= e.local_header_offset || e.data_end > file.size()) __builtin_trap();
    } catch (const UserError&) {
    }
    // At most the tail, a ZIP64 end record and the directory.
    if (file.requests > 3) __builtin_trap();

    try {
        parse_central_directory(file.data);
    } catch (const UserError&) {
    }
    return 0;
}
