#pragma once
// Incremental SHA-256, for hashing downloads while they stream.
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace orvane {

class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void update(std::string_view bytes);
    // Lower-case hexadecimal digest; the object is spent afterwards.
    std::string hex_digest();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Lower-case hexadecimal of `size` bytes.
std::string lower_hex(const unsigned char* bytes, std::size_t size);

// True when `text` is 64 hexadecimal digits (either case).
bool is_sha256_hex(std::string_view text);
// Compares two hexadecimal digests without regard to letter case.
bool same_digest(std::string_view a, std::string_view b);

}  // namespace orvane
