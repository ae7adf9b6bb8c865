/*
 * Checks the SHA-256 hasher against the standard's published vectors, fed in pieces of several
 * sizes. It also checks the helpers that validate digest text and compare two digests without
 * regard to case.
 */
#include "base/sha256.h"

#include <gtest/gtest.h>

#include <string>

namespace orvane {
namespace {

// The standard's test vectors, each fed in pieces of several sizes: a download
// is hashed chunk by chunk, and every system's hashing must give one digest.
TEST(Sha256, StandardVectorsWhateverThePieces) {
    const struct {
        const char* name;
        std::string message;
        const char* digest;
    } cases[] = {
        {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"448 bits", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"a million a", std::string(1'000'000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& c : cases) {
        // Pieces of 63 and 64 bytes fall just under and exactly on the 64-byte block size. A piece
        // of 2^20 bytes is larger than every message here, so each message goes in with a single
        // update.
        for (std::size_t piece : {std::size_t{1}, std::size_t{63}, std::size_t{64}, std::size_t{1} << 20}) {
            // A million single-byte updates would only slow the run, and the other three piece
            // sizes still cover this message.
            if (piece == 1 && c.message.size() > 1000) continue;
            SCOPED_TRACE(std::string(c.name) + " in pieces of " + std::to_string(piece));
            Sha256 hash;
            for (std::size_t at = 0; at < c.message.size(); at += piece)
                hash.update(std::string_view(c.message).substr(at, piece));
            EXPECT_EQ(hash.hex_digest(), c.digest);
        }
    }
}

TEST(Sha256, DigestTextIsSixtyFourHexDigitsComparedWithoutCase) {
    const std::string lower = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
    std::string upper = lower;
    for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    EXPECT_TRUE(is_sha256_hex(lower));
    EXPECT_TRUE(is_sha256_hex(upper));
    // Sixty-three digits fail, and so does a full 64-character string whose last character is not
    // a hex digit.
    EXPECT_FALSE(is_sha256_hex(lower.substr(1)));
    EXPECT_FALSE(is_sha256_hex(lower.substr(1) + "g"));
    EXPECT_TRUE(same_digest(lower, upper));
    // Only the last digit differs, so folding case alone cannot make these two equal.
    EXPECT_FALSE(same_digest(lower, lower.substr(0, 63) + "e"));
    EXPECT_FALSE(same_digest(lower, lower.substr(1)));
}

}  // namespace
}  // namespace orvane
