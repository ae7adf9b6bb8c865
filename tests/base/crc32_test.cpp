#include "base/crc32.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace orvane {
namespace {

std::uint32_t zlib_crc(std::uint32_t crc, const unsigned char* data, std::size_t size) {
    return static_cast<std::uint32_t>(crc32(crc, data, static_cast<uInt>(size)));
}

std::vector<unsigned char> noise(std::size_t size) {
    std::mt19937 gen(20240611);
    std::vector<unsigned char> out(size);
    for (auto& b : out) b = static_cast<unsigned char>(gen());
    return out;
}

TEST(Crc32, MatchesTheZipChecksum) {
    const std::string check = "123456789";  // the CRC-32 check value of the ZIP/gzip polynomial
    EXPECT_EQ(crc32_update(0, check.data(), check.size()), 0xCBF43926u);
    EXPECT_EQ(crc32_update(0, nullptr, 0), 0u);
    EXPECT_EQ(crc32_update(0xCBF43926u, nullptr, 0), 0xCBF43926u);  // an empty piece changes nothing
}

// The fast path works on 16/64-byte lanes with aligned loads, so lengths around
// those sizes, and starts off every alignment, are where it could part from zlib.
TEST(Crc32, EqualsZlibForLengthsAndOffsets) {
    const auto data = noise((1 << 20) + 64);
    const std::size_t lengths[] = {0, 1, 2, 3, 7, 8, 15, 16, 17, 31, 32, 33, 63, 64, 65, 127, 128, 129,
                                   255, 256, 257, 1000, 4095, 4096, 4097, 65536 + 7, (1 << 20) + 3};
    for (std::size_t offset = 0; offset < 16; ++offset)
        for (std::size_t length : lengths) {
            SCOPED_TRACE("offset " + std::to_string(offset) + ", length " + std::to_string(length));
            EXPECT_EQ(crc32_update(0, data.data() + offset, length), zlib_crc(0, data.data() + offset, length));
        }
}

TEST(Crc32, ChainsOverPiecesLikeOneCall) {
    const auto data = noise(300000);
    const std::uint32_t whole = zlib_crc(0, data.data(), data.size());
    struct Case {
        const char* name;
        std::vector<std::size_t> cuts;  // piece boundaries inside the data
    };
    const Case cases[] = {
        {"one byte, then the rest", {1}},
        {"odd pieces at unaligned starts", {3, 20, 97, 1025, 70001}},
        {"an empty piece in the middle", {5000, 5000}},
        {"the last byte alone", {data.size() - 1}},
        {"1 MiB-style blocks and a tail", {65536, 131072, 196608, 262144}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::uint32_t crc = 0;
        std::size_t at = 0;
        auto cuts = c.cuts;
        cuts.push_back(data.size());
        for (std::size_t cut : cuts) {
            crc = crc32_update(crc, data.data() + at, cut - at);
            at = cut;
        }
        EXPECT_EQ(crc, whole);
    }
}

}  // namespace
}  // namespace orvane
