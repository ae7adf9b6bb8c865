#pragma once
// The two date formats of the sign-in exchange: the code's expiry (RFC 3339)
// and the service's clock in the HTTP `Date` header (RFC 2822). Only the
// service's own times are compared, never the local clock.
#include <cstdint>
#include <optional>
#include <string_view>

namespace orvane {

// A moment as seconds since 1970-01-01T00:00:00Z and a fraction.
struct Instant {
    std::int64_t seconds = 0;
    std::int32_t nanos = 0;  // 0 .. 999 999 999
    friend bool operator==(const Instant&, const Instant&) = default;
};

// A date, a `T`, `t` or blank, a time with an optional fraction of a second and
// a zone `Z`, `z` or `+hh:mm`/`-hh:mm`. A seconds value of 60 (a leap second) counts
// as the first second of the next minute.
std::optional<Instant> parse_rfc3339(std::string_view text);

// `[day-name ","] day month-name year hh:mm[:ss] zone`, the zone a numeric
// `+hhmm`/`-hhmm` or one of the names RFC 2822 keeps for old mail (UT, GMT,
// EST ... PDT, and the one-letter military zones, which mean +0000). Years of
// two or three digits are read the way RFC 2822 says; a day name must match the date.
std::optional<Instant> parse_rfc2822(std::string_view text);

// Whole seconds from `server_time` to `expires_at`, cut towards zero and held
// to 0..1800; 1800 when either text is missing or does not parse.
std::int64_t link_expires_in(std::optional<std::string_view> expires_at, std::optional<std::string_view> server_time);

}  // namespace orvane
