#include "zip/entry.h"

#include <isa-l/igzip_lib.h>

#include <algorithm>

#include "base/crc32.h"
#include "base/little_endian.h"

namespace orvane {

namespace {

constexpr std::uint32_t kLocalSignature = 0x04034B50;
constexpr std::uint32_t kMax32 = 0xFFFFFFFF;
constexpr std::uint16_t kFlagEncrypted = 1;
constexpr std::uint16_t kFlagDescriptor = 8;  // CRC-32 and sizes follow the data
// Inflated output goes out in pieces of this size: the size the unpackers
// write in (see write_in_pieces).
constexpr std::size_t kOutput = 256 * 1024;
// The decoder counts its input in 32 bits.
constexpr std::size_t kMostInput = std::size_t{1} << 30;

[[noreturn]] void fail(EntryFault fault) { throw EntryError{fault}; }

}  // namespace

std::string_view EntryError::text() const {
    switch (fault) {
        case EntryFault::inconsistent: return "Zip archive inconsistent";
        case EntryFault::checksum: return "CRC error";
        case EntryFault::compressed_data: return "Compressed data invalid";
        case EntryFault::unsupported_method: return "Compression method not supported";
        case EntryFault::encrypted: return "No password provided";
    }
    return "Zip archive inconsistent";
}

EntryDecoder::EntryDecoder() = default;
EntryDecoder::~EntryDecoder() = default;

void EntryDecoder::start(const ArchiveEntry& entry, Output output) {
    if (entry.method != 0 && entry.method != 8) fail(EntryFault::unsupported_method);
    entry_ = &entry;
    output_ = std::move(output);
    stage_ = Stage::header;
    position_ = entry.local_header_offset;
    header_.clear();
    left_ = 0;
    written_ = 0;
    crc_ = 0;
    stream_end_ = false;
    if (entry.method == 8) {
        if (!inflate_) inflate_ = std::make_unique<inflate_state>();
        isal_inflate_init(inflate_.get());  // raw DEFLATE, full 32 KiB window
    }
}

void EntryDecoder::check_header() {
    const ArchiveEntry& e = *entry_;
    const auto* h = reinterpret_cast<const unsigned char*>(header_.data());
    if (read_le(h, 4) != kLocalSignature) fail(EntryFault::inconsistent);
    const auto flags = static_cast<std::uint16_t>(read_le(h + 6, 2));
    if (flags & kFlagEncrypted) fail(EntryFault::encrypted);
    if (read_le(h + 8, 2) != e.method) fail(EntryFault::inconsistent);
    if ((flags & kFlagDescriptor) == 0) {
        // 0xFFFFFFFF: the size is in the ZIP64 extra field, as in the directory.
        const auto agrees = [](std::uint64_t local, std::uint64_t directory) {
            return local == kMax32 || local == directory;
        };
        if (read_le(h + 14, 4) != e.crc32 || !agrees(read_le(h + 18, 4), e.compressed_size) ||
            !agrees(read_le(h + 22, 4), e.uncompressed_size))
            fail(EntryFault::inconsistent);
    }
}

std::size_t EntryDecoder::feed(const unsigned char* bytes, std::size_t size) {
    const ArchiveEntry& e = *entry_;
    std::size_t used = 0;
    while (used < size && stage_ != Stage::done) {
        const unsigned char* at = bytes + used;
        const std::size_t have = size - used;
        std::size_t n = 0;
        switch (stage_) {
            case Stage::header:
                n = std::min(have, kLocalHeaderSize - header_.size());
                header_.append(reinterpret_cast<const char*>(at), n);
                if (header_.size() == kLocalHeaderSize) {
                    check_header();
                    left_ = read_le(header_, 26, 2);
                    stage_ = Stage::name;
                }
                break;
            case Stage::name:
                n = static_cast<std::size_t>(std::min<std::uint64_t>(have, left_));
                header_.append(reinterpret_cast<const char*>(at), n);
                left_ -= n;
                break;
            case Stage::extra:
                n = static_cast<std::size_t>(std::min<std::uint64_t>(have, left_));
                left_ -= n;
                break;
            case Stage::data:
                n = static_cast<std::size_t>(std::min<std::uint64_t>({have, left_, kMostInput}));
                take_data(at, n);
                left_ -= n;
                break;
            case Stage::done: break;
        }
        used += n;
        position_ += n;
        if (stage_ == Stage::name && left_ == 0) {
            if (utf8_lossy(std::string_view(header_).substr(kLocalHeaderSize)) != e.name)
                fail(EntryFault::inconsistent);
            left_ = read_le(header_, 28, 2);
            stage_ = Stage::extra;
        }
        if (stage_ == Stage::extra && left_ == 0) {
            // The data must fit between the header and the next entry; a
            // directory that says otherwise does not describe these bytes.
            if (position_ > e.data_end || e.compressed_size > e.data_end - position_) fail(EntryFault::inconsistent);
            left_ = e.compressed_size;
            stage_ = Stage::data;
        }
        if (stage_ == Stage::data && left_ == 0) finish();
    }
    return used;
}

void EntryDecoder::emit(const unsigned char* bytes, std::size_t size) {
    // More than the directory says is damage already: not worth writing.
    if (size > entry_->uncompressed_size - written_) fail(EntryFault::inconsistent);
    written_ += size;
    crc_ = crc32_update(crc_, bytes, size);
    if (size) output_(bytes, size);
}

void EntryDecoder::take_data(const unsigned char* bytes, std::size_t size) {
    if (entry_->method == 0) return emit(bytes, size);
    if (stream_end_) return;  // after the end of the stream nothing is data
    if (!buffer_) buffer_ = std::make_unique<unsigned char[]>(kOutput);
    inflate_state& z = *inflate_;
    z.next_in = const_cast<unsigned char*>(bytes);
    z.avail_in = static_cast<std::uint32_t>(size);
    // The decoder stops when the input is used up or the output buffer is
    // full; only a full buffer can leave more output to take.
    do {
        z.next_out = buffer_.get();
        z.avail_out = static_cast<std::uint32_t>(kOutput);
        if (isal_inflate(&z) < 0) fail(EntryFault::compressed_data);
        emit(buffer_.get(), kOutput - z.avail_out);
        stream_end_ = z.block_state == ISAL_BLOCK_FINISH;
    } while (!stream_end_ && z.avail_out == 0);
}

void EntryDecoder::finish() {
    if (entry_->method == 8 && !stream_end_) fail(EntryFault::compressed_data);  // the data ended first
    if (written_ != entry_->uncompressed_size) fail(EntryFault::inconsistent);
    if (crc_ != entry_->crc32) fail(EntryFault::checksum);
    stage_ = Stage::done;
}

}  // namespace orvane
