#pragma once
// Files compiled into the program (the interface, the TLS roots).
#include <cstddef>
#include <string_view>

namespace orvane {

struct EmbeddedFile {
    const char* path;  // relative, with '/' separators
    const unsigned char* data;
    std::size_t size;

    std::string_view bytes() const { return {reinterpret_cast<const char*>(data), size}; }
};

}  // namespace orvane
