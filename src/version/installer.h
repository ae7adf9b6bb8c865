#pragma once
// A launcher installer offered by the service.
#include <cstdint>
#include <string>

#include "base/json.h"

namespace orvane {

struct Installer {
    std::string url;
    std::string sha256;
    std::uint64_t size = 0;
};

namespace json {
template <>
struct Record<Installer> {
    static constexpr auto fields() {
        return std::tuple{required("url", &Installer::url), required("sha256", &Installer::sha256),
                          required("size", &Installer::size)};
    }
};
}  // namespace json

}  // namespace orvane
