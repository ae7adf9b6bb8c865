#pragma once
// What the HTTP client's and the transfer path's tests share: requests with
// the client's usual limits, and a transfer read to its end.
#include <chrono>
#include <string>

#include "api/http.h"
#include "api/transfer.h"

namespace orvane::api_test {

// A transport failure as the interface receives it.
inline const std::string kNetwork = "network: Can't reach Orvane. Check your internet connection and try again.";

inline http::Settings settings() { return http::Settings{std::chrono::milliseconds(15000), ""}; }

inline http::Request get(std::string url) {
    http::Request r;
    r.url = std::move(url);
    r.timeout = std::chrono::seconds(20);
    return r;
}

// Everything a transfer delivers, and whether it was interrupted.
struct Received {
    std::string bytes;
    transfer::Pumped how = transfer::Pumped::complete;
};

inline Received pump_all(transfer::Stream& stream, const http::Interrupt& interrupt = {}) {
    Received out;
    Meter meter([] { return std::chrono::steady_clock::now(); }, std::chrono::milliseconds(200),
                [](std::uint64_t, std::uint64_t) {});
    out.how = transfer::pump(stream, nullptr, meter, interrupt, [&](std::string&& piece, bool) {
        out.bytes += piece;
        return true;
    });
    return out;
}

}  // namespace orvane::api_test
