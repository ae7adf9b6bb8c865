#include "zip/directory.h"

#include <algorithm>
#include <limits>

namespace orvane {

namespace {

constexpr std::uint32_t kEndSignature = 0x06054B50;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064B50;
constexpr std::uint32_t kZip64EndSignature = 0x06064B50;
constexpr std::uint32_t kCentralSignature = 0x02014B50;
constexpr std::uint32_t kMax32 = 0xFFFFFFFF;
constexpr std::size_t kEndRecordSize = 22;
constexpr std::size_t kLocatorSize = 20;
constexpr std::size_t kZip64EndMinSize = 56;  // through the directory offset at +48
constexpr std::size_t kCentralFixedSize = 46;
constexpr std::uint64_t kMaxDirectory = 256ull << 20;

// Little-endian reads over bytes that came from the network. Every caller asks
// has() first; the readers themselves never look past the view.
struct Bytes {
    std::string_view d;

    bool has(std::size_t pos, std::size_t n) const { return pos <= d.size() && n <= d.size() - pos; }
    std::uint64_t le(std::size_t pos, int n) const {
        std::uint64_t v = 0;
        for (int i = n - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(d[pos + static_cast<std::size_t>(i)]);
        return v;
    }
    std::uint16_t u16(std::size_t pos) const { return static_cast<std::uint16_t>(le(pos, 2)); }
    std::uint32_t u32(std::size_t pos) const { return static_cast<std::uint32_t>(le(pos, 4)); }
    std::uint64_t u64(std::size_t pos) const { return le(pos, 8); }
};

[[noreturn]] void unreadable() { throw delta_unsupported(delta_reason::unreadable_list); }

// Reads the ZIP64 values that stand for 32-bit fields set to 0xFFFFFFFF, in the
// order the format stores them. Only the first 0x0001 block counts.
void apply_zip64_extra(std::string_view extra, std::uint32_t usize32, std::uint32_t csize32, std::uint32_t offset32,
                       ArchiveEntry& e) {
    const Bytes x{extra};
    std::size_t q = 0;
    while (x.has(q, 4)) {
        const std::uint16_t id = x.u16(q);
        const std::uint16_t size = x.u16(q + 2);
        const std::size_t body = q + 4;
        if (id == 0x0001) {
            // A block that claims more than the extra field holds is only as
            // long as what is there.
            const std::size_t avail = std::min<std::size_t>(size, extra.size() - body);
            std::size_t r = body;
            auto take = [&](std::uint64_t& field) {
                if (r + 8 > body + avail) unreadable();
                field = x.u64(r);
                r += 8;
            };
            if (usize32 == kMax32) take(e.uncompressed_size);
            if (csize32 == kMax32) take(e.compressed_size);
            if (offset32 == kMax32) take(e.local_header_offset);
            return;
        }
        if (size > extra.size() - body) return;
        q = body + size;
    }
}

}  // namespace

UserError delta_unsupported(std::string_view reason) {
    return UserError(ErrorCode::delta_unsupported, "This build can't be updated file by file (" + std::string(reason) + ").");
}

std::string utf8_lossy(std::string_view s) {
    static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        const auto b = static_cast<unsigned char>(s[i]);
        if (b < 0x80) {
            out += static_cast<char>(b);
            ++i;
            continue;
        }
        int need = 0;
        unsigned lo = 0x80, hi = 0xBF;
        if (b >= 0xC2 && b <= 0xDF) {
            need = 1;
        } else if (b >= 0xE0 && b <= 0xEF) {
            need = 2;
            if (b == 0xE0) lo = 0xA0;  // overlong
            if (b == 0xED) hi = 0x9F;  // surrogates
        } else if (b >= 0xF0 && b <= 0xF4) {
            need = 3;
            if (b == 0xF0) lo = 0x90;  // overlong
            if (b == 0xF4) hi = 0x8F;  // past U+10FFFF
        } else {
            out += kReplacement;
            ++i;
            continue;
        }
        std::size_t j = i + 1;
        int got = 0;
        while (got < need && j < s.size()) {
            const auto c = static_cast<unsigned char>(s[j]);
            if (c < lo || c > hi) break;
            ++j;
            ++got;
            lo = 0x80;
            hi = 0xBF;
        }
        if (got == need)
            out.append(s.substr(i, j - i));
        else
            out += kReplacement;  // one replacement for the whole broken prefix
        i = j;
    }
    return out;
}

std::vector<ArchiveEntry> parse_central_directory(std::string_view directory) {
    const Bytes d{directory};
    std::vector<ArchiveEntry> entries;
    std::size_t pos = 0;
    while (d.has(pos, 4) && d.u32(pos) == kCentralSignature) {
        if (!d.has(pos, kCentralFixedSize)) unreadable();
        const std::size_t name_len = d.u16(pos + 28);
        const std::size_t extra_len = d.u16(pos + 30);
        const std::size_t comment_len = d.u16(pos + 32);
        const std::size_t name_at = pos + kCentralFixedSize;
        if (!d.has(name_at, name_len)) unreadable();
        const std::size_t extra_at = name_at + name_len;
        if (!d.has(extra_at, extra_len)) unreadable();

        ArchiveEntry e;
        e.name = utf8_lossy(directory.substr(name_at, name_len));
        e.unix_flag = static_cast<unsigned char>(directory[pos + 5]) == 3;
        e.unix_mode = d.u16(pos + 40);
        e.method = d.u16(pos + 10);
        e.crc32 = d.u32(pos + 16);
        const std::uint32_t csize32 = d.u32(pos + 20);
        const std::uint32_t usize32 = d.u32(pos + 24);
        const std::uint32_t offset32 = d.u32(pos + 42);
        e.compressed_size = csize32;
        e.uncompressed_size = usize32;
        e.local_header_offset = offset32;
        apply_zip64_extra(directory.substr(extra_at, extra_len), usize32, csize32, offset32, e);
        entries.push_back(std::move(e));

        // The comment is not needed, so one that runs past the data only ends
        // the list.
        const std::size_t next = extra_at + extra_len + comment_len;
        if (!d.has(next, kCentralFixedSize)) break;
        pos = next;
    }
    return entries;
}

std::vector<ArchiveEntry> read_archive_directory(const RangeFetcher& fetch) {
    RangeBody tail_reply = fetch(transfer::Range::suffix(kTailBytes));
    if (!tail_reply.total) throw delta_unsupported(delta_reason::size_unknown);
    const std::uint64_t total = *tail_reply.total;
    const std::string& tail_bytes = tail_reply.body;
    if (total < tail_bytes.size()) unreadable();
    const std::uint64_t tail_start = total - tail_bytes.size();
    const Bytes tail{tail_bytes};
    const std::size_t len = tail_bytes.size();

    // The end record sits at the end, followed only by the comment; the search
    // starts where a record without comment would begin.
    std::optional<std::size_t> end_at;
    for (std::size_t p = (len >= kEndRecordSize ? len - kEndRecordSize : 0) + 1; p-- > 0;) {
        if (tail.has(p, 4) && tail.u32(p) == kEndSignature) {
            end_at = p;
            break;
        }
    }
    if (!end_at) throw delta_unsupported(delta_reason::not_zip);
    const std::size_t e = *end_at;
    if (!tail.has(e + 12, 8)) unreadable();
    const std::uint16_t entry_count16 = tail.u16(e + 10);
    std::uint64_t dir_size = tail.u32(e + 12);
    std::uint64_t dir_offset = tail.u32(e + 16);

    if (dir_size == kMax32 || dir_offset == kMax32 || entry_count16 == 0xFFFF) {
        if (e < kLocatorSize) unreadable();
        const std::size_t loc = e - kLocatorSize;
        if (tail.u32(loc) != kZip64LocatorSignature) unreadable();
        const std::uint64_t record_offset = tail.u64(loc + 8);
        std::string fetched;
        std::string_view record;
        if (record_offset < tail_start) {
            if (record_offset > std::numeric_limits<std::uint64_t>::max() - (kZip64EndMinSize - 1)) unreadable();
            fetched = fetch(transfer::Range::span(record_offset, record_offset + kZip64EndMinSize - 1)).body;
            record = fetched;
        } else {
            const std::uint64_t at = record_offset - tail_start;
            if (at > len) unreadable();
            record = std::string_view(tail_bytes).substr(static_cast<std::size_t>(at));
        }
        const Bytes r{record};
        if (!r.has(0, kZip64EndMinSize) || r.u32(0) != kZip64EndSignature) unreadable();
        dir_size = r.u64(40);
        dir_offset = r.u64(48);
    }

    // A directory that claims to reach past the end of the file is a lie; asking
    // for it would only fetch whatever the server makes of such a range.
    if (dir_size > total || dir_offset > total - dir_size) unreadable();
    // The directory is held in memory whole; a size far beyond any game's
    // (a million files take about 100 MB) is not worth asking a server for.
    if (dir_size > kMaxDirectory) unreadable();

    std::string fetched_dir;
    std::string_view directory;
    if (dir_offset < tail_start) {
        const std::uint64_t dir_last = dir_size == 0 ? dir_offset : dir_offset + dir_size - 1;
        fetched_dir = fetch(transfer::Range::span(dir_offset, dir_last)).body;
        // A short reply could end exactly between two records and pass for a
        // shorter list, and files missing from the list would count as removed
        // from the build.
        if (fetched_dir.size() < dir_size) unreadable();
        fetched_dir.resize(static_cast<std::size_t>(dir_size));
        directory = fetched_dir;
    } else {
        const std::uint64_t at = dir_offset - tail_start;
        if (at > len || dir_size > len - at) unreadable();
        directory = std::string_view(tail_bytes).substr(static_cast<std::size_t>(at), static_cast<std::size_t>(dir_size));
    }

    std::vector<ArchiveEntry> entries = parse_central_directory(directory);
    if (entries.empty()) unreadable();

    std::vector<std::uint64_t> offsets;
    offsets.reserve(entries.size());
    for (const auto& entry : entries) offsets.push_back(entry.local_header_offset);
    std::sort(offsets.begin(), offsets.end());
    offsets.erase(std::unique(offsets.begin(), offsets.end()), offsets.end());
    for (auto& entry : entries) {
        auto next = std::upper_bound(offsets.begin(), offsets.end(), entry.local_header_offset);
        entry.data_end = next == offsets.end() ? dir_offset : *next;
        // An entry that starts at or after the directory has no bytes of its
        // own; every later range computation relies on data_end > offset, and
        // on every entry's bytes lying before the directory, inside the file.
        if (entry.data_end <= entry.local_header_offset || entry.data_end > dir_offset) unreadable();
    }
    return entries;
}

}  // namespace orvane
