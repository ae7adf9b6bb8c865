#pragma once
// Little-endian integers in bytes that came from outside (archive headers):
// the caller has checked that the bytes are there.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace orvane {

// The `n`-byte (n <= 8) little-endian integer at `bytes`.
inline std::uint64_t read_le(const unsigned char* bytes, int n) {
    std::uint64_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = (v << 8) | bytes[i];
    return v;
}

inline std::uint64_t read_le(std::string_view bytes, std::size_t at, int n) {
    return read_le(reinterpret_cast<const unsigned char*>(bytes.data()) + at, n);
}

}  // namespace orvane
