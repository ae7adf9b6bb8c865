#pragma once
// The one decoder of an archive entry's bytes, for every path that unpacks
// one: the full install while the archive arrives and after it, and the
// file-by-file update's ranged requests.
//
// It is fed the entry's bytes in archive order from its local header on, in
// pieces of any size, and checks them against the entry as the directory
// describes it: the local header (signature, no encryption, the same method,
// name, CRC-32 and sizes unless they trail the data), data that fits before
// the next entry, DEFLATE or stored data that decodes to exactly the stated
// size (never more: a lying entry cannot fill the disk) with the stated
// CRC-32. What it decodes goes to an output the caller gives, which may throw
// to end the entry.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "zip/directory.h"

struct inflate_state;

namespace orvane {

// What is wrong with an entry's bytes. Each has the wording the launcher has
// always shown for it.
enum class EntryFault {
    inconsistent,        // its local header or length disagrees with the directory
    checksum,            // its bytes decode to another CRC-32
    compressed_data,     // its DEFLATE data cannot be decoded
    unsupported_method,  // neither stored nor deflated
    encrypted,
};

struct EntryError {
    EntryFault fault;
    // "Zip archive inconsistent", "CRC error", "Compressed data invalid",
    // "Compression method not supported", "No password provided".
    std::string_view text() const;
};

// The bytes of a local header before its name.
inline constexpr std::size_t kLocalHeaderSize = 30;

class EntryDecoder {
public:
    // Receives the decoded bytes, in order.
    using Output = std::function<void(const unsigned char* bytes, std::size_t size)>;

    // One decoder serves every entry of an archive: it holds the output
    // buffer and the DEFLATE state.
    EntryDecoder();
    ~EntryDecoder();
    EntryDecoder(const EntryDecoder&) = delete;
    EntryDecoder& operator=(const EntryDecoder&) = delete;

    // Starts on `entry`, whose bytes begin at its local_header_offset. Throws
    // EntryError (unsupported_method) at once for a method it cannot decode.
    void start(const ArchiveEntry& entry, Output output);

    // Takes the next bytes of the entry and returns how many it used: all of
    // them until the data ends, then none (what follows the data, such as a
    // trailing descriptor, is the caller's to skip). Throws EntryError, and
    // whatever the output throws.
    std::size_t feed(const unsigned char* bytes, std::size_t size);
    std::size_t feed(std::string_view bytes) {
        return feed(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    }

    // The archive offset of the next byte it wants.
    std::uint64_t position() const { return position_; }
    // The data is decoded whole and matched its size and CRC-32.
    bool done() const { return stage_ == Stage::done; }
    // Decoded bytes so far.
    std::uint64_t written() const { return written_; }

private:
    enum class Stage { header, name, extra, data, done };
    void check_header();
    void take_data(const unsigned char* bytes, std::size_t size);
    void emit(const unsigned char* bytes, std::size_t size);
    void finish();

    const ArchiveEntry* entry_ = nullptr;
    Output output_;
    Stage stage_ = Stage::done;
    std::uint64_t position_ = 0;
    std::string header_;   // the fixed part, then the name
    std::uint64_t left_ = 0;  // of the name, the extra field or the data
    std::uint64_t written_ = 0;
    std::uint32_t crc_ = 0;
    bool stream_end_ = false;
    std::unique_ptr<unsigned char[]> buffer_;  // inflated output
    std::unique_ptr<inflate_state> inflate_;
};

}  // namespace orvane
