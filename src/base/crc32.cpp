/*
 * Forwards to ISA-L's reflected gzip CRC; an empty piece returns the running value unchanged.
 */
#include "base/crc32.h"

#include <isa-l/crc.h>

namespace orvane {

std::uint32_t crc32_update(std::uint32_t crc, const void* data, std::size_t size) noexcept {
    if (size == 0) return crc;
    return crc32_gzip_refl(crc, static_cast<const unsigned char*>(data), size);
}

}  // namespace orvane
