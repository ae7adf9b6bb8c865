// The JSON record layer over every record the launcher reads from the service
// or from its own files, which a damaged disk or a hostile server can fill
// with anything.
//
// Input: one byte that picks the record type (the digits '0' to '9' name them
// in the order below, for readable seeds), then the text. Whatever reads
// must write, and the written text must read back as the same record: a value
// the launcher accepts but cannot store, or stores differently from what it
// read, would turn into a damaged file on the next write.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "api/api.h"
#include "auth/link_response.h"
#include "auth/session.h"
#include "base/json.h"
#include "delta/manifest.h"
#include "games/catalogue.h"
#include "library/store.h"
#include "settings/settings.h"
#include "version/version_check.h"

using namespace orvane;

namespace {

template <class T>
void round_trip(std::string_view text) {
    T first;
    try {
        first = json::read_text<T>(text);
    } catch (const json::Error&) {
        return;  // refused with a message: the caller's "damaged" or "bad_response"
    }
    const Json written = json::write(first);
    // Local files are written pretty or compact; both must read back.
    for (const bool pretty : {false, true}) {
        std::string again;
        try {
            again = pretty ? json::pretty(written) : json::compact(written);
        } catch (const json::Error&) {
            __builtin_trap();  // accepted but cannot be written
        }
        Json rewritten;
        try {
            rewritten = json::write(json::read_text<T>(again));
        } catch (const json::Error&) {
            __builtin_trap();  // written but cannot be read back
        }
        if (rewritten != written) __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    if (size < 1) return 0;
    const std::string_view text(reinterpret_cast<const char*>(bytes + 1), size - 1);
    switch (static_cast<std::uint8_t>(bytes[0] - '0') % 10) {
        // From the service.
        case 0: round_trip<LinkResponse>(text); break;
        case 1: round_trip<Envelope>(text); break;
        case 2: round_trip<GamesResponse>(text); break;
        case 3: round_trip<RequiredVersion>(text); break;
        // From the data folder.
        case 4: round_trip<Profile>(text); break;
        case 5: round_trip<Settings>(text); break;
        case 6: round_trip<Registry>(text); break;
        case 7: round_trip<PartialDownload>(text); break;
        case 8: round_trip<Manifest>(text); break;
        // The reader alone, on any value.
        default: round_trip<Json>(text); break;
    }
    return 0;
}
