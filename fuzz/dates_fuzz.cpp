// The date readers of the sign-in exchange, over the texts a server sends: the
// code's expiry (RFC 3339) and the HTTP Date header (RFC 2822).
//
// Input: the expiry text and the server's time, separated by the first '\n'.
// Each accepted text, written back in its canonical form, must read as the
// same instant, and the countdown stays within its bounds whatever they say.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "auth/dates.h"

using namespace orvane;

namespace {

struct Civil {
    std::int64_t year;
    int month, day, hour, minute, second;
};

// The UTC calendar date and time of `seconds` since 1970 (proleptic Gregorian).
Civil civil_from_seconds(std::int64_t seconds) {
    std::int64_t days = seconds / 86400;
    std::int64_t rest = seconds % 86400;
    if (rest < 0) {
        rest += 86400;
        days -= 1;
    }
    days += 719468;
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const std::int64_t doe = days - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const int day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    const std::int64_t year = yoe + era * 400 + (month <= 2);
    return {year, month, day, static_cast<int>(rest / 3600), static_cast<int>(rest / 60 % 60),
            static_cast<int>(rest % 60)};
}

void check_rfc3339(std::string_view text) {
    const auto t = parse_rfc3339(text);
    if (!t) return;
    if (t->nanos < 0 || t->nanos > 999'999'999) __builtin_trap();
    const Civil c = civil_from_seconds(t->seconds);
    if (c.year < 0 || c.year > 9999) return;  // moved out of four digits by the zone: not writable
    char canonical[64];
    std::snprintf(canonical, sizeof canonical, "%04lld-%02d-%02dT%02d:%02d:%02d.%09dZ",
                  static_cast<long long>(c.year), c.month, c.day, c.hour, c.minute, c.second,
                  static_cast<int>(t->nanos));
    const auto again = parse_rfc3339(canonical);
    if (!again || *again != *t) __builtin_trap();
}

void check_rfc2822(std::string_view text) {
    const auto t = parse_rfc2822(text);
    if (!t) return;
    if (t->nanos != 0) __builtin_trap();  // the format has no fraction
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    static constexpr const char* kDays[] = {"Thu", "Fri", "Sat", "Sun", "Mon", "Tue", "Wed"};
    const Civil c = civil_from_seconds(t->seconds);
    if (c.year < 1000) return;  // shorter years are read as 19xx or 20xx
    if (c.year > 999'999'999) return;  // moved past nine digits by the zone: not writable
    std::int64_t days = t->seconds / 86400 - (t->seconds % 86400 < 0 ? 1 : 0);
    const int weekday = static_cast<int>(((days % 7) + 7) % 7);
    char canonical[96];
    std::snprintf(canonical, sizeof canonical, "%s, %02d %s %lld %02d:%02d:%02d GMT", kDays[weekday], c.day,
                  kMonths[c.month - 1], static_cast<long long>(c.year), c.hour, c.minute, c.second);
    const auto again = parse_rfc2822(canonical);
    if (!again || *again != *t) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(bytes), size);
    const auto nl = input.find('\n');
    const std::string_view expires = input.substr(0, nl);
    const std::optional<std::string_view> server =
        nl == std::string_view::npos ? std::nullopt : std::optional(input.substr(nl + 1));

    check_rfc3339(input);
    check_rfc2822(input);
    check_rfc3339(expires);
    if (server) check_rfc2822(*server);

    const std::int64_t left = link_expires_in(expires, server);
    if (left < 0 || left > 1800) __builtin_trap();
    return 0;
}
