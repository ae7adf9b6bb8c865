#pragma once
// The launcher update on offer, as the shared state holds it.
#include <cstdint>
#include <string>

namespace orvane {

// What the last usable version check left on offer for this platform.
struct UpdateOffer {
    std::string version;  // the text of the service's latest version
    std::string url;
    std::string sha256;
    std::uint64_t size = 0;
};

}  // namespace orvane
