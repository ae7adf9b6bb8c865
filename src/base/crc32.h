#pragma once
// CRC-32 (the ZIP/gzip polynomial, reflected), chained like zlib's crc32():
// start from 0 and feed the previous result back in for the next piece.
// Game trees are checked file by file at disk speed, so this uses the
// carry-less-multiply implementation rather than a table.
#include <cstddef>
#include <cstdint>

namespace orvane {

std::uint32_t crc32_update(std::uint32_t crc, const void* data, std::size_t size) noexcept;

}  // namespace orvane
