/*
 * Helpers that make zip archives at test time and serve them by range. LocalRanges answers range
 * requests from a file on disk, recording each one, and has knobs to omit, fake or truncate
 * replies. write_libzip builds archives through libzip. build_raw_zip writes each record byte by
 * byte and returns the offset of every record, so tests can patch fields afterwards with put_u16,
 * put_u32 and put_u64.
 */
#include "zip_kit.h"

#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <fstream>
#include <stdexcept>

namespace orvane::delta_test {

std::uint32_t crc_of(const std::string& bytes) {
    // crc32(0L, Z_NULL, 0) yields zlib's starting value, and the whole string is then hashed in
    // one call.
    return static_cast<std::uint32_t>(
        crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

RangeBody LocalRanges::operator()(const std::string& range) {
    // The request is recorded before it is parsed, so a request that throws is still counted.
    requests_.push_back(range);
    std::ifstream in(file_, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open " + file_.string());
    const std::uint64_t size = std::filesystem::file_size(file_);
    std::uint64_t first = 0, last = 0;
    auto dash = range.find('-');
    // A leading dash is a suffix range. For a 100-byte file, "-30" gives bytes 70..99 and "-200"
    // gives 0..99. Otherwise "10-500" is clamped to 10..99.
    if (dash == 0) {
        const std::uint64_t n = std::stoull(range.substr(1));
        first = n >= size ? 0 : size - n;
        last = size - 1;
    } else {
        first = std::stoull(range.substr(0, dash));
        last = std::min<std::uint64_t>(std::stoull(range.substr(dash + 1)), size - 1);
    }
    // Checked after parsing, so on an empty file the wrapped value of size - 1 is rejected before
    // any read.
    if (size == 0 || first >= size || last < first)
        throw UserError(ErrorCode::download_failed, "The download failed (error 416).");
    RangeBody out;
    out.body.resize(static_cast<std::size_t>(last - first + 1));
    in.seekg(static_cast<std::streamoff>(first));
    in.read(out.body.data(), static_cast<std::streamsize>(out.body.size()));
    // The current request was already pushed, so size() > 1 skips the first reply. With a cut of
    // 10, a later request for 100 bytes gets only 10.
    if (cut_later_replies && requests_.size() > 1 && out.body.size() > *cut_later_replies)
        out.body.resize(*cut_later_replies);
    // When omit_total is set, total keeps its default; otherwise lie_total, if set, replaces the
    // real size.
    if (!omit_total) out.total = lie_total ? *lie_total : size;
    return out;
}

void write_libzip(const std::filesystem::path& path, const std::vector<ZipItem>& items) {
    int err = 0;
    // ZIP_TRUNCATE replaces any archive already at the path; the path is passed in its narrow
    // string form.
    zip_t* za = zip_open(path.string().c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!za) throw std::runtime_error("zip_open failed: " + std::to_string(err));
    for (const auto& item : items) {
        zip_int64_t idx;
        if (item.name.ends_with('/')) {
            idx = zip_dir_add(za, item.name.c_str(), ZIP_FL_ENC_UTF_8);
        } else {
            // The buffer stays owned by `items`, which outlives zip_close.
            zip_source_t* src = zip_source_buffer(za, item.data.data(), item.data.size(), 0);
            idx = zip_file_add(za, item.name.c_str(), src, ZIP_FL_ENC_UTF_8);
            // Compression is set only on success; a failed add is reported just below with
            // libzip's error text.
            if (idx >= 0)
                zip_set_file_compression(za, static_cast<zip_uint64_t>(idx), item.deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE,
                                         0);
        }
        if (idx < 0) throw std::runtime_error(std::string("zip add failed: ") + zip_strerror(za));
        // The full st_mode goes in the high 16 bits of the external attributes, tagged as Unix:
        // 0100755 becomes 0x81ED0000.
        if (item.unix_mode)
            zip_file_set_external_attributes(za, static_cast<zip_uint64_t>(idx), 0, ZIP_OPSYS_UNIX,
                                             static_cast<zip_uint32_t>(*item.unix_mode) << 16);
    }
    // On failure the handle is still open, so the error text is copied before zip_discard frees
    // it.
    if (zip_close(za) != 0) {
        std::string text = zip_strerror(za);
        zip_discard(za);
        throw std::runtime_error("zip_close failed: " + text);
    }
}

namespace {
// Appends the n low bytes of v, least significant first: add_le(s, 0x0102, 2) appends 0x02 then
// 0x01.
void add_le(std::string& s, std::uint64_t v, int n) {
    for (int i = 0; i < n; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
}
}  // namespace

// Overwrites bytes in place; at() throws std::out_of_range rather than let a patch grow the
// archive.
void put_u16(std::string& b, std::uint64_t at, std::uint16_t v) {
    for (int i = 0; i < 2; ++i) b.at(at + i) = static_cast<char>((v >> (8 * i)) & 0xFF);
}
void put_u32(std::string& b, std::uint64_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.at(at + i) = static_cast<char>((v >> (8 * i)) & 0xFF);
}
void put_u64(std::string& b, std::uint64_t at, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) b.at(at + i) = static_cast<char>((v >> (8 * i)) & 0xFF);
}

RawZip build_raw_zip(const std::vector<RawItem>& items, const RawOptions& options) {
    RawZip z;
    std::string& b = z.bytes;
    for (const auto& item : items) {
        // Each entry's offset is recorded before its header is written, so it points at that
        // entry's signature.
        z.local_offsets.push_back(b.size());
        add_le(b, 0x04034B50, 4);
        add_le(b, 20, 2);  // version needed
        add_le(b, 0, 2);   // flags
        add_le(b, 0, 2);   // stored
        add_le(b, 0, 4);   // time, date
        add_le(b, crc_of(item.data), 4);
        // Sizes are equal because entries are stored. Local headers keep the real 32-bit sizes
        // even for zip64 items.
        add_le(b, item.data.size(), 4);
        add_le(b, item.data.size(), 4);
        add_le(b, item.name.size(), 2);
        add_le(b, 0, 2);
        b += item.name;
        b += item.data;
    }
    b.append(options.gap_before_directory, '\0');
    z.directory_offset = b.size();
    for (std::size_t i = 0; i < items.size(); ++i) {
        const auto& item = items[i];
        z.central_offsets.push_back(b.size());
        std::string extra;
        // Extra block id 1 with 24 bytes of data: uncompressed size, compressed size, then local
        // offset, 8 bytes each.
        if (item.zip64) {
            add_le(extra, 0x0001, 2);
            add_le(extra, 24, 2);
            add_le(extra, item.data.size(), 8);
            add_le(extra, item.data.size(), 8);
            add_le(extra, z.local_offsets[i], 8);
        }
        const std::uint64_t size32 = item.zip64 ? 0xFFFFFFFF : item.data.size();
        const std::uint64_t offset32 = item.zip64 ? 0xFFFFFFFF : z.local_offsets[i];
        add_le(b, 0x02014B50, 4);
        // Host in the high byte, version 45 in the low: host 3 gives 0x032D.
        add_le(b, (static_cast<std::uint64_t>(item.host) << 8) | 45, 2);  // made by
        add_le(b, 45, 2);
        add_le(b, 0, 2);
        add_le(b, 0, 2);  // stored
        add_le(b, 0, 4);
        add_le(b, crc_of(item.data), 4);
        add_le(b, size32, 4);
        add_le(b, size32, 4);
        add_le(b, item.name.size(), 2);
        add_le(b, extra.size(), 2);
        add_le(b, 0, 2);  // comment
        add_le(b, 0, 2);  // disk
        add_le(b, 0, 2);  // internal attributes
        add_le(b, static_cast<std::uint64_t>(item.unix_mode) << 16, 4);
        add_le(b, offset32, 4);
        b += item.name;
        b += extra;
    }
    z.directory_size = b.size() - z.directory_offset;
    if (options.zip64_end) {
        z.zip64_end_offset = b.size();
        add_le(b, 0x06064B50, 4);
        // 44 is the length of the record's fixed part after the signature and this size field.
        add_le(b, 44, 8);  // size of the rest of the record
        add_le(b, 45, 2);
        add_le(b, 45, 2);
        add_le(b, 0, 4);
        add_le(b, 0, 4);
        add_le(b, items.size(), 8);
        add_le(b, items.size(), 8);
        add_le(b, z.directory_size, 8);
        add_le(b, z.directory_offset, 8);
        // The locator points to disk 0 and the ZIP64 end record's offset, out of 1 disk in total.
        add_le(b, 0x07064B50, 4);  // locator
        add_le(b, 0, 4);
        add_le(b, z.zip64_end_offset, 8);
        add_le(b, 1, 4);
    }
    z.end_offset = b.size();
    add_le(b, 0x06054B50, 4);
    add_le(b, 0, 2);
    add_le(b, 0, 2);
    // With a ZIP64 end, the counts, size and offset here are all-ones markers, so a reader has to
    // follow the locator.
    add_le(b, options.zip64_end ? 0xFFFF : items.size(), 2);
    add_le(b, options.zip64_end ? 0xFFFF : items.size(), 2);
    add_le(b, options.zip64_end ? 0xFFFFFFFF : z.directory_size, 4);
    add_le(b, options.zip64_end ? 0xFFFFFFFF : z.directory_offset, 4);
    add_le(b, options.comment.size(), 2);
    b += options.comment;
    return z;
}

void write_bytes(const std::filesystem::path& path, const std::string& bytes) {
    // The stream state is checked only after the write, so a failed open and a failed write both
    // throw.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace orvane::delta_test
