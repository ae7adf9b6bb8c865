/*
 * Tests the reader of a ZIP archive's central directory, which works through a range fetcher
 * rather than a whole file. LocalRanges serves byte ranges of a file on disk and records each
 * request, so tests check both the entries read and exactly which ranges were asked for. Archives
 * come either from libzip, whose own reading serves as the reference, or from build_raw_zip, whose
 * recorded offsets let cases patch single fields to damage them. Failures are compared as the text
 * outcome_of renders from what was thrown.
 */
#include "zip/directory.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <algorithm>
#include <fstream>
#include <functional>

#include "support/fakes.h"
#include "support/outcome.h"
#include "zip_kit.h"

namespace orvane {
namespace {

using delta_test::build_raw_zip;
using delta_test::crc_of;
using delta_test::LocalRanges;
using delta_test::put_u16;
using delta_test::put_u32;
using delta_test::put_u64;
using delta_test::RawItem;
using delta_test::RawOptions;
using delta_test::RawZip;
using delta_test::write_bytes;
using delta_test::write_libzip;
using delta_test::ZipItem;
using testing::outcome_of;
using testing::TempDir;

// Ranges are inclusive at both ends, as in an HTTP Range header: a first byte of 100 and a size of
// 56 give "100-155".
std::string range_of(std::uint64_t first, std::uint64_t size) {
    return std::to_string(first) + "-" + std::to_string(first + size - 1);
}

// Builds the full text that outcome_of reports for a refused archive, so each case compares
// against one exact message per reason.
std::string unsupported(std::string_view reason) {
    return "delta_unsupported: This build can't be updated file by file (" + std::string(reason) + ").";
}

// Each entry's bytes run from its local header up to the next local header or
// the directory; checked against the file itself.
void expect_data_ends_fit(const std::string& file, std::vector<ArchiveEntry> entries) {
    // The entries arrive by value so they can be reordered by local header offset, which is the
    // order their data lies in the file.
    std::sort(entries.begin(), entries.end(),
              [](const auto& a, const auto& b) { return a.local_header_offset < b.local_header_offset; });
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto& e = entries[i];
        SCOPED_TRACE(e.name);
        EXPECT_EQ(file.substr(e.local_header_offset, 4), std::string("PK\x03\x04", 4));
        // Thirty bytes is the fixed part of a local header. The bound is a minimum because the
        // local extra field, not counted in the name or data sizes, may follow.
        EXPECT_GE(e.data_end, e.local_header_offset + 30 + e.name.size() + e.compressed_size);
        if (i + 1 < entries.size())
            EXPECT_EQ(e.data_end, entries[i + 1].local_header_offset);
        else
            EXPECT_EQ(file.substr(e.data_end, 4), std::string("PK\x01\x02", 4)) << "last entry must end at the directory";
    }
}

std::string read_all(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    // Reading through a stream buffer iterator in binary mode keeps every byte, including NUL and
    // CR.
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(ArchiveDirectory, ReadsWhatLibzipWroteInOneRequest) {
    TempDir dir;
    const auto path = dir.path() / "build.zip";
    std::string big(200000, 'x');
    // Letters every seventh byte keep the data compressible, so it comes out with method 8 and a
    // compressed size below its uncompressed size.
    for (std::size_t i = 0; i < big.size(); i += 7) big[i] = static_cast<char>('a' + i % 26);
    // The mode 0120777 marks G/link, entry 3, as the symlink that is checked later.
    write_libzip(path, {
                           {"G/", "", false, std::nullopt},
                           {"G/game.exe", big, true, 0100755},
                           {"G/data/a.bin", "stored bytes", false, 0100644},
                           {"G/link", "game.exe", false, 0120777},
                           {"G/empty", "", false, std::nullopt},
                       });
    LocalRanges ranges(path);
    const auto entries = read_archive_directory(ranges.fetcher());
    // A single suffix request for the last 65,557 bytes covers this small archive. That is a
    // 22-byte end record plus the longest possible comment of 65,535 bytes.
    EXPECT_EQ(ranges.requests(), std::vector<std::string>{"-65557"});

    // libzip's own reading of the same archive is the reference.
    int err = 0;
    zip_t* za = zip_open(path.string().c_str(), ZIP_RDONLY, &err);
    ASSERT_NE(za, nullptr);
    ASSERT_EQ(entries.size(), static_cast<std::size_t>(zip_get_num_entries(za, 0)));
    for (std::size_t i = 0; i < entries.size(); ++i) {
        zip_stat_t st;
        ASSERT_EQ(zip_stat_index(za, i, 0, &st), 0);
        zip_uint8_t opsys = 0;
        zip_uint32_t attributes = 0;
        ASSERT_EQ(zip_file_get_external_attributes(za, i, 0, &opsys, &attributes), 0);
        const auto& e = entries[i];
        SCOPED_TRACE(st.name);
        EXPECT_EQ(e.name, st.name);
        EXPECT_EQ(e.uncompressed_size, st.size);
        EXPECT_EQ(e.compressed_size, st.comp_size);
        EXPECT_EQ(e.crc32, st.crc);
        EXPECT_EQ(e.method, st.comp_method);
        // The reader's flag must agree with libzip's creating-system check, and its mode must
        // equal the upper 16 bits of the external attributes.
        EXPECT_EQ(e.unix_flag, opsys == ZIP_OPSYS_UNIX);
        EXPECT_EQ(e.unix_mode, attributes >> 16);
    }
    zip_close(za);

    EXPECT_EQ(entries[1].method, 8);
    EXPECT_LT(entries[1].compressed_size, entries[1].uncompressed_size);
    EXPECT_TRUE(entries[3].is_symlink());
    EXPECT_FALSE(entries[1].is_symlink());
    expect_data_ends_fit(read_all(path), entries);
}

// The longest comment fills the whole tail, so the end record is found at tail
// position 0 and the directory needs a second request. In the ZIP64 case a
// comment of 65,500 bytes leaves the locator inside the tail but the ZIP64 end
// record just before it: three requests, the most there ever are.
TEST(ArchiveDirectory, FetchesWhatTheTailDoesNotHoldAndNoMore) {
    // These items are stored without compression, so each entry's compressed and uncompressed
    // sizes both equal its data length: 5, 3000 and 0.
    const std::vector<RawItem> items = {{"a.txt", "alpha"}, {"dir/b.bin", std::string(3000, 'b')}, {"c", ""}};
    struct Case {
        const char* name;
        bool zip64;
        std::size_t comment;
        int requests;
    };
    const Case cases[] = {
        {"small archive, all in the tail", false, 0, 1},
        {"65,535-byte comment", false, 65535, 2},
        {"ZIP64, all in the tail", true, 0, 1},
        {"ZIP64, end record before the tail", true, 65500, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<RawItem> its = items;
        for (auto& it : its) it.zip64 = c.zip64;
        RawOptions options;
        options.comment = std::string(c.comment, 'c');
        // The ZIP64 choice goes on every item and on the end record together, so each ZIP64 case
        // uses the wider records throughout.
        options.zip64_end = c.zip64;
        const RawZip z = build_raw_zip(its, options);
        TempDir dir;
        write_bytes(dir.path() / "a.zip", z.bytes);
        LocalRanges ranges(dir.path() / "a.zip");
        const auto entries = read_archive_directory(ranges.fetcher());

        // The tail request always comes first. The ZIP64 end record is fetched before the
        // directory because, in the ZIP64 cases, it is what gives the directory's place.
        std::vector<std::string> expected = {"-65557"};
        // With a 65,500-byte comment, the tail holds 65,557 - 22 - 65,500 = 35 bytes before the
        // end record. That leaves room for the 20-byte locator but not for the 56-byte ZIP64 end
        // record.
        if (c.requests == 3) expected.push_back(range_of(z.zip64_end_offset, 56));
        if (c.requests >= 2) expected.push_back(range_of(z.directory_offset, z.directory_size));
        EXPECT_EQ(ranges.requests(), expected);

        ASSERT_EQ(entries.size(), its.size());
        for (std::size_t i = 0; i < its.size(); ++i) {
            EXPECT_EQ(entries[i].name, its[i].name);
            EXPECT_EQ(entries[i].uncompressed_size, its[i].data.size());
            EXPECT_EQ(entries[i].compressed_size, its[i].data.size());
            EXPECT_EQ(entries[i].local_header_offset, z.local_offsets[i]);
            EXPECT_EQ(entries[i].crc32, crc_of(its[i].data));
            EXPECT_TRUE(entries[i].unix_flag);
            EXPECT_EQ(entries[i].unix_mode, 0100644);
        }
        expect_data_ends_fit(z.bytes, entries);
    }
}

// Hostile and damaged archives: each fails with its reason and never reads
// outside what it was given (the sanitizer build runs these too).
TEST(ArchiveDirectory, RefusesDamagedArchivesWithTheirReason) {
    // Plain items use the 32-bit fields. Wide items carry ZIP64 blocks and are used wherever a
    // case damages ZIP64 data.
    const std::vector<RawItem> plain = {{"a.txt", "hello"}, {"b.txt", "world!"}};
    const std::vector<RawItem> wide = {{"a.txt", "hello", true}, {"b.txt", "world!", true}};
    struct Case {
        const char* name;
        std::function<std::string()> bytes;
        std::string expected;
    };
    // Each case builds its archive only when run, then applies its damage by patching fields at
    // offsets the builder recorded.
    auto raw = [](const std::vector<RawItem>& items, RawOptions o, std::function<void(RawZip&)> damage) {
        return [=] {
            RawZip z = build_raw_zip(items, o);
            damage(z);
            return z.bytes;
        };
    };
    auto zip64_end = [](std::size_t comment) {
        RawOptions o;
        o.comment = std::string(comment, 'c');
        o.zip64_end = true;
        return o;
    };
    const std::string cant_read = unsupported(delta_reason::unreadable_list);
    const Case cases[] = {
        {"no end record", [] { return std::string(1000, 'x'); }, unsupported(delta_reason::not_zip)},
        {"three bytes", [] { return std::string("PK\x05", 3); }, unsupported(delta_reason::not_zip)},
        {"end record cut short", [] { return std::string("PK\x05\x06", 4) + std::string(10, '\0'); }, cant_read},
        {"ZIP64 marker without a locator",
         raw(plain, {}, [](RawZip& z) { put_u16(z.bytes, z.end_offset + 10, 0xFFFF); }), cant_read},
        {"ZIP64 marker with no room for a locator",
         [] { return std::string("PK\x05\x06", 4) + std::string(8, '\0') + std::string(8, '\xFF') + std::string(2, '\0'); },
         cant_read},
        {"ZIP64 locator pointing past the end",
         raw(wide, zip64_end(0),
             [](RawZip& z) { put_u64(z.bytes, z.end_offset - 20 + 8, z.bytes.size() + 100); }),
         cant_read},
        {"ZIP64 end record with a wrong signature",
         raw(wide, zip64_end(0), [](RawZip& z) { put_u32(z.bytes, z.zip64_end_offset, 0x06064B51); }),
         cant_read},
        {"ZIP64 end record shorter than 56 bytes",
         raw(wide, zip64_end(60),
             [](RawZip& z) {
                 // With a 60-byte comment at the file's end, a record claimed 40 bytes before the
                 // end has only 40 of its 56 bytes inside the file.
                 const std::uint64_t fake = z.bytes.size() - 40;  // inside the comment
                 put_u32(z.bytes, fake, 0x06064B50);
                 put_u64(z.bytes, z.end_offset - 20 + 8, fake);
             }),
         cant_read},
        {"directory reaching past the end of the file",
         raw(plain, {}, [](RawZip& z) { put_u32(z.bytes, z.end_offset + 16, static_cast<std::uint32_t>(z.end_offset)); }),
         cant_read},
        {"directory size of 4 GiB - 16",
         raw(plain, {}, [](RawZip& z) { put_u32(z.bytes, z.end_offset + 12, 0xFFFFFFF0); }), cant_read},
        {"ZIP64 directory offset near 2^64",
         raw(wide, zip64_end(0),
             [](RawZip& z) { put_u64(z.bytes, z.zip64_end_offset + 48, ~std::uint64_t{0} - 4); }),
         cant_read},
        {"first record with a wrong signature",
         raw(plain, {}, [](RawZip& z) { put_u32(z.bytes, z.central_offsets[0], 0x02014B51); }), cant_read},
        {"fixed part cut short",
         raw(plain, {}, [](RawZip& z) { put_u32(z.bytes, z.end_offset + 12, 30); }), cant_read},
        {"name running past the directory",
         raw(plain, {}, [](RawZip& z) { put_u16(z.bytes, z.central_offsets[1] + 28, 1000); }), cant_read},
        {"extra field running past the directory",
         raw(plain, {}, [](RawZip& z) { put_u16(z.bytes, z.central_offsets[1] + 30, 500); }), cant_read},
        {"ZIP64 block too short for the offset",
         raw(wide, zip64_end(0), [](RawZip& z) { put_u16(z.bytes, z.central_offsets[1] + 46 + 5 + 2, 16); }),
         cant_read},
        {"ZIP64 block longer than its extra field",
         raw(wide, zip64_end(0), [](RawZip& z) { put_u16(z.bytes, z.central_offsets[1] + 30, 20); }), cant_read},
        {"entry starting at the directory",
         raw(plain, {},
             [](RawZip& z) {
                 // Offset 42 is the local header offset. Pointing b's entry at the directory
                 // leaves no room for its header or data.
                 put_u32(z.bytes, z.central_offsets[1] + 42, static_cast<std::uint32_t>(z.directory_offset));
             }),
         cant_read},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        write_bytes(dir.path() / "a.zip", c.bytes());
        LocalRanges ranges(dir.path() / "a.zip");
        EXPECT_EQ(outcome_of([&] { read_archive_directory(ranges.fetcher()); }), c.expected);
        // However damaged the archive, no case makes more requests than the three a well-formed
        // ZIP64 archive can need.
        EXPECT_LE(ranges.requests().size(), 3u);
    }
}

// The tail reply decides where the tail lies in the file; without a usable
// total nothing can be placed.
TEST(ArchiveDirectory, NeedsTheTotalSizeFromTheTailReply) {
    TempDir dir;
    write_bytes(dir.path() / "a.zip", build_raw_zip({{"a.txt", "hello"}}).bytes);
    LocalRanges no_total(dir.path() / "a.zip");
    no_total.omit_total = true;
    EXPECT_EQ(outcome_of([&] { read_archive_directory(no_total.fetcher()); }), unsupported(delta_reason::size_unknown));
    LocalRanges small_total(dir.path() / "a.zip");
    small_total.lie_total = 10;  // fewer bytes than the reply holds
    EXPECT_EQ(outcome_of([&] { read_archive_directory(small_total.fetcher()); }),
              unsupported(delta_reason::unreadable_list));
}

// The directory reply cut exactly after its first record would otherwise
// read as a one-file build.
TEST(ArchiveDirectory, RefusesAShortDirectoryReply) {
    RawOptions options;
    // The longest comment fills the tail and forces a second request for the directory, which is
    // the reply that gets cut.
    options.comment = std::string(65535, 'c');
    const RawZip z = build_raw_zip({{"a.txt", "hello"}, {"b.txt", "world"}}, options);
    TempDir dir;
    write_bytes(dir.path() / "a.zip", z.bytes);
    LocalRanges ranges(dir.path() / "a.zip");
    // Each later reply is cut to the length of the first central record, so the directory reply
    // holds exactly one whole record.
    ranges.cut_later_replies = z.central_offsets[1] - z.central_offsets[0];
    EXPECT_EQ(outcome_of([&] { read_archive_directory(ranges.fetcher()); }), unsupported(delta_reason::unreadable_list));
    EXPECT_EQ(ranges.requests().size(), 2u);
}

TEST(ArchiveDirectory, FetchErrorsPassThroughUnchanged) {
    // The fetcher itself throws, and the expected text shows the error arriving with its own code
    // and message rather than as a delta refusal.
    const UserError limited(ErrorCode::rate_limited, "Too many downloads. Please try again in a while.");
    EXPECT_EQ(outcome_of([&] { read_archive_directory([&](const transfer::Range&) -> RangeBody { throw limited; }); }),
              "rate_limited: Too many downloads. Please try again in a while.");
}

// Endings the reader takes as the normal end of the list, and shared offsets.
TEST(ArchiveDirectory, EndsTheListAtForeignBytesAndKeepsWhatItRead) {
    const std::vector<RawItem> items = {{"a", "1"}, {"b", "22"}, {"c", "333"}};
    struct Case {
        const char* name;
        std::function<void(RawZip&)> change;
        std::vector<std::string> names;
    };
    const Case cases[] = {
        {"second record with another signature",
         [](RawZip& z) { put_u32(z.bytes, z.central_offsets[1], 0x12345678); }, {"a"}},
        {"fewer than 46 bytes after the last record",
         [](RawZip& z) { put_u32(z.bytes, z.end_offset + 12, static_cast<std::uint32_t>(z.directory_size + 12)); },
         {"a", "b", "c"}},
        {"last comment running past the directory",
         [](RawZip& z) { put_u16(z.bytes, z.central_offsets[2] + 32, 5000); }, {"a", "b", "c"}},
        {"invalid UTF-8 in a name",
         [](RawZip& z) { z.bytes[z.central_offsets[1] + 46] = '\xFF'; }, {"a", "\xEF\xBF\xBD", "c"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawZip z = build_raw_zip(items);
        c.change(z);
        TempDir dir;
        write_bytes(dir.path() / "a.zip", z.bytes);
        LocalRanges ranges(dir.path() / "a.zip");
        std::vector<std::string> names;
        for (const auto& e : read_archive_directory(ranges.fetcher())) names.push_back(e.name);
        EXPECT_EQ(names, c.names);
    }
}

TEST(ArchiveDirectory, EntriesSharingALocalHeaderEndAtTheNextDistinctOne) {
    RawZip z = build_raw_zip({{"a", "1"}, {"b", "22"}, {"c", "333"}});
    put_u32(z.bytes, z.central_offsets[1] + 42, 0);  // b claims a's local header
    TempDir dir;
    write_bytes(dir.path() / "a.zip", z.bytes);
    LocalRanges ranges(dir.path() / "a.zip");
    const auto entries = read_archive_directory(ranges.fetcher());
    ASSERT_EQ(entries.size(), 3u);
    // Entry a ends at c's local header, not at b's, because b shares a's start at offset 0 and a
    // zero-length span there cannot end a.
    EXPECT_EQ(entries[0].data_end, z.local_offsets[2]);
    EXPECT_EQ(entries[1].data_end, z.local_offsets[2]);
    EXPECT_EQ(entries[2].data_end, z.directory_offset);
}

TEST(ContentRange, TheTotalIsTheNumberAfterTheLastSlash) {
    using Total = std::optional<std::uint64_t>;
    struct Case {
        std::optional<std::string> header;
        Total total;
    };
    // The total is the digits after the last slash, with at most one leading plus, and must fit in
    // 64 bits: 2^64 - 1 passes and 2^64 fails. A header without a slash is read whole. A space
    // after the slash, a trailing CR or DEL, or a byte above ASCII anywhere rejects it.
    const Case cases[] = {
        {"bytes 0-9/1234", 1234},
        {"bytes 0-9/+1234", 1234},
        {"bytes */1234", 1234},
        {"bytes\t0-9/1234", 1234},
        {"1234", 1234},
        {"a/b/77", 77},
        {"bytes 0-9/18446744073709551615", 18446744073709551615ull},
        {"bytes 0-9/18446744073709551616", std::nullopt},
        {"bytes 0-9/*", std::nullopt},
        {std::nullopt, std::nullopt},
        {"bytes 0-9/", std::nullopt},
        {"bytes 0-9/+", std::nullopt},
        {"bytes 0-9/-5", std::nullopt},
        {"bytes 0-9/ 1234", std::nullopt},
        {"bytes 0-9/12a", std::nullopt},
        {"bytes 0-9/++1", std::nullopt},
        {"bytes\x80 0-9/1234", std::nullopt},
        {"bytes 0-9/1234\x7F", std::nullopt},
        {"bytes 0-9/1234\r", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.header ? "\"" + *c.header + "\"" : "no header");
        std::optional<std::string_view> header;
        if (c.header) header = *c.header;
        const auto parsed = transfer::parse_content_range(header);
        // A failed parse and a parse with no total both compare as nullopt.
        EXPECT_EQ(parsed ? parsed->total : std::nullopt, c.total);
    }
}

TEST(Utf8Lossy, ReplacesEachBrokenSequenceOnce) {
    const std::string r = "\xEF\xBF\xBD";
    // Each broken sequence becomes replacements in a set way. A valid but truncated prefix such as
    // E2 82 becomes one replacement. A surrogate, an overlong form or a value above U+10FFFF gets
    // one replacement per byte. A NUL byte passes through unchanged.
    const std::pair<std::string, std::string> cases[] = {
        {"plain/ascii.txt", "plain/ascii.txt"},
        {"caf\xC3\xA9", "caf\xC3\xA9"},
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        {std::string("a\0b", 3), std::string("a\0b", 3)},
        {"\xC3", r},
        {"\xE2\x82x", r + "x"},
        {"\xF0\x9F\x98", r},
        {"\xED\xA0\x80", r + r + r},  // a surrogate is no character
        {"\xC0\xAF", r + r},          // overlong
        {"\xF4\x90\x80\x80", r + r + r + r},
        {"\xFF\xFE", r + r},
        {"\x80x", r + "x"},
    };
    for (const auto& [in, out] : cases) {
        std::string hex;
        // The trace lists each input byte as a decimal number, since these inputs print badly as
        // text.
        for (unsigned char c : in) hex += std::to_string(c) + " ";
        SCOPED_TRACE(hex);
        EXPECT_EQ(utf8_lossy(in), out);
    }
}

}  // namespace
}  // namespace orvane
