// The one entry decoder: what it accepts comes out exact whatever the pieces
// it is fed in, and every way an entry's bytes can disagree with the
// directory is the fault it is named, on the first byte that shows it.
#include "zip/entry.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <random>
#include <variant>

#include "delta/range.h"
#include "devservice/games_catalogue.h"
#include "platform/files.h"
#include "support/fakes.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;

// Each character is one of 'a' to 'f', drawn from a generator seeded with `seed`, so equal seeds
// always give equal text.
std::string random_text(std::size_t size, unsigned seed) {
    std::mt19937 rng(seed);
    std::string out(size, '\0');
    for (auto& c : out) c = static_cast<char>('a' + rng() % 6);  // compresses, but not to nothing
    return out;
}

struct OneEntry {
    std::string bytes;          // the whole archive
    ArchiveEntry entry;         // as its directory says
};

// Writes an archive with the given entry first and a one-byte entry "next" after it. It reads the
// whole file before the directory because the fetcher needs the file's length. It returns only
// directory entry 0.
OneEntry one_entry(const fs::path& file, const devservice::ZipEntry& z) {
    devservice::write_zip(file, {z, {"next", "x"}});
    OneEntry out{read_file(file), {}};
    out.entry = read_archive_directory(file_range_fetcher(file, out.bytes.size())).at(0);
    return out;
}

// Feeds `bytes` from the entry's local header to its data end in pieces of
// `piece` bytes; the decoded output, or the fault.
std::variant<std::string, EntryFault> decode(const ArchiveEntry& e, const std::string& bytes, std::size_t piece) {
    EntryDecoder decoder;
    std::string out;
    try {
        decoder.start(e, [&out](const unsigned char* b, std::size_t n) { out.append(reinterpret_cast<const char*>(b), n); });
        // Feeding starts at the local header, not at the data, because the decoder also checks the
        // header against the directory's entry.
        std::uint64_t at = e.local_header_offset;
        while (!decoder.done() && at < e.data_end) {
            // The last piece is clipped to the entry's end; with 5 bytes left and `piece` 4096, n
            // is 5.
            const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(piece, e.data_end - at));
            // feed returns how many bytes it used, which may be fewer than n only once the decoder
            // reports done.
            const std::size_t used = decoder.feed(std::string_view(bytes).substr(at, n));
            EXPECT_EQ(used == n || decoder.done(), true) << "bytes left before the data was done";
            at += used;
        }
        if (!decoder.done()) return EntryFault::inconsistent;  // ran out of the entry's bytes
        // The decoder's own count must match what reached the sink.
        EXPECT_EQ(decoder.written(), out.size());
    } catch (const EntryError& error) {
        // Any EntryError, from start or from feed, ends the decode as its fault.
        return error.fault;
    }
    return out;
}

// Stores v little-endian in n bytes; v 0x1234 with n 2 gives b[at] 0x34 and b[at+1] 0x12.
void put_le(std::string& b, std::size_t at, std::uint64_t v, int n) {
    for (int i = 0; i < n; ++i) b[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Empty, one-byte and 300 KiB entries are each fed in pieces of 1, 7 and 4096 bytes, and of 1 MiB,
// which covers the whole archive in one feed. The seed is the size, so each size gets its own
// text.
TEST(EntryDecoder, StoredAndDeflatedComeOutExactInPiecesOfAnySize) {
    testing::TempDir dir;
    for (const bool deflate : {false, true}) {
        for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{300 * 1024}}) {
            SCOPED_TRACE(std::string(deflate ? "deflated, " : "stored, ") + std::to_string(size) + " bytes");
            const std::string data = random_text(size, static_cast<unsigned>(size));
            const OneEntry z = one_entry(dir.path() / "a.zip", {"dir/file.bin", data, deflate});
            for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{4096}, std::size_t{1} << 20}) {
                const auto got = decode(z.entry, z.bytes, piece);
                ASSERT_TRUE(std::holds_alternative<std::string>(got)) << "piece " << piece;
                EXPECT_TRUE(std::get<std::string>(got) == data) << "piece " << piece;
            }
        }
    }
}

// Each case changes a freshly written archive, so no change carries into the next case.
TEST(EntryDecoder, EveryDisagreementIsItsFault) {
    testing::TempDir dir;
    const std::string data = random_text(20000, 1);
    struct Case {
        const char* name;
        bool deflate;
        // Changes the archive's bytes and/or the directory's entry.
        std::function<void(std::string& bytes, ArchiveEntry& entry, std::size_t data_at)> change;
        EntryFault want;
    };
    const Case cases[] = {
        {"no local header signature", false, [](auto& b, auto&, auto) { b[0] = 'X'; }, EntryFault::inconsistent},
        {"an encrypted entry", false, [](auto& b, auto&, auto) { b[6] |= 1; }, EntryFault::encrypted},
        {"another method in the local header", true, [](auto& b, auto&, auto) { put_le(b, 8, 0, 2); },
         EntryFault::inconsistent},
        {"a method no one decodes", false, [](auto&, auto& e, auto) { e.method = 12; },
         EntryFault::unsupported_method},
        {"another CRC-32 in the local header", false, [](auto& b, auto&, auto) { b[14] ^= 1; },
         EntryFault::inconsistent},
        {"another size in the local header", false, [](auto& b, auto&, auto) { b[22] ^= 1; },
         EntryFault::inconsistent},
        {"another name in the local header", false, [](auto& b, auto&, auto) { b[30] = 'D'; },
         EntryFault::inconsistent},
        {"data that runs into the next entry", false, [](auto&, auto& e, auto) { e.data_end -= 1; },
         EntryFault::inconsistent},
        {"a stored byte changed", false, [](auto& b, auto&, auto at) { b[at + 500] ^= 1; }, EntryFault::checksum},
        {"a deflated byte changed", true, [](auto& b, auto&, auto at) { b[at] = 0x07; },
         EntryFault::compressed_data},
        {"a deflate stream cut short", true,
         [](auto& b, auto& e, auto) {
             // The directory and the local header are halved alike so they still agree, and only
             // the deflate stream itself ends early.
             e.compressed_size /= 2;
             put_le(b, 18, e.compressed_size, 4);
         },
         EntryFault::compressed_data},
        {"more output than the directory says", true,
         [](auto& b, auto& e, auto) {
             // Both sizes move together, so the headers agree and only the decoded output
             // disagrees with them.
             e.uncompressed_size -= 1;
             put_le(b, 22, e.uncompressed_size, 4);
         },
         EntryFault::inconsistent},
        {"less output than the directory says", true,
         [](auto& b, auto& e, auto) {
             e.uncompressed_size += 1;
             put_le(b, 22, e.uncompressed_size, 4);
         },
         EntryFault::inconsistent},
        {"the directory's CRC-32 and the local header's both wrong", false,
         [](auto& b, auto& e, auto) {
             // Both CRC-32s are flipped alike, so the headers agree with each other; only checking
             // the data finds it, which makes this a checksum fault rather than inconsistent.
             e.crc32 ^= 1;
             b[14] ^= 1;
         },
         EntryFault::checksum},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OneEntry z = one_entry(dir.path() / "a.zip", {"data.bin", data, c.deflate});
        // The data starts after the 30-byte local header, the name and the extra field, whose
        // length is at bytes 28 and 29. The 8 is the length of "data.bin", so changing that name
        // needs changing this.
        const std::size_t data_at =
            30 + 8 + (static_cast<unsigned char>(z.bytes[28]) | (static_cast<unsigned char>(z.bytes[29]) << 8));
        // data_at is read before the change, so cases that edit header bytes don't move it.
        c.change(z.bytes, z.entry, data_at);
        // The same fault must come out whether the bytes arrive one at a time or all at once.
        for (const std::size_t piece : {std::size_t{1}, std::size_t{1} << 20}) {
            const auto got = decode(z.entry, z.bytes, piece);
            ASSERT_TRUE(std::holds_alternative<EntryFault>(got)) << "accepted, in pieces of " << piece;
            // Casting to int lets a mismatch print as numbers.
            EXPECT_EQ(static_cast<int>(std::get<EntryFault>(got)), static_cast<int>(c.want)) << "pieces of " << piece;
        }
    }
}

}  // namespace
}  // namespace orvane
