/*
 * Parses the two timestamp formats by hand into Instant, using a small cursor, Reader, that each
 * parser moves forward over the text. Both parsers read their fields in a fixed order and return
 * nullopt at the first mismatch. They then pass the numbers to make_instant, which checks calendar
 * ranges and converts through days_from_civil. link_expires_in reads the expiry as RFC 3339 and
 * the server clock as RFC 2822, subtracts the two and clamps the result to the link's maximum
 * lifetime.
 */
#include "auth/dates.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "base/text.h"

namespace orvane {

namespace {

// Both the upper bound of link_expires_in and its fallback: thirty minutes.
constexpr std::int64_t kMaxLinkSeconds = 1800;

// 2000 is a leap year, 1900 is not, and 2024 is.
bool is_leap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int days_in_month(std::int64_t y, int m) {
    static constexpr std::array<int, 12> days{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && is_leap(y) ? 29 : days[static_cast<std::size_t>(m - 1)];
}

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t days_from_civil(std::int64_t y, int m, int d) {
    // Years are counted from March so the leap day falls at a year's end, which puts January and
    // February with the year before. Example 1970-01-01: y becomes 1969, era 4, yoe 369, doy 306,
    // doe 135080, and 4*146097 + 135080 - 719468 gives 0.
    y -= m <= 2;
    // Subtracting 399 first makes the division floor for negative years, so yoe always falls in
    // 0..399.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

// A failing reader may already have moved i, so callers give up at the first failure instead of
// retrying.
struct Reader {
    std::string_view s;
    std::size_t i = 0;

    bool at_end() const { return i == s.size(); }
    char peek() const { return at_end() ? '\0' : s[i]; }
    bool eat(char c) {
        // The at_end test stops eat('\0') from matching the '\0' that peek returns past the end.
        if (peek() != c || at_end()) return false;
        ++i;
        return true;
    }
    // Exactly n digits.
    std::optional<int> digits(int n) {
        // Fewer than n digits fails. No sign is accepted, so every value is non-negative.
        int v = 0;
        for (int k = 0; k < n; ++k) {
            if (at_end() || !std::isdigit(static_cast<unsigned char>(s[i]))) return std::nullopt;
            v = v * 10 + (s[i++] - '0');
        }
        return v;
    }
    // From `min` to `max` digits; `count` tells how many were read.
    std::optional<std::int64_t> digit_run(int min, int max, int& count) {
        std::int64_t v = 0;
        count = 0;
        // Stops after max digits, so "123456" with max 2 yields 12 and leaves i on the 3.
        while (count < max && !at_end() && std::isdigit(static_cast<unsigned char>(s[i]))) {
            v = v * 10 + (s[i++] - '0');
            ++count;
        }
        if (count < min) return std::nullopt;
        return v;
    }
    // Blanks and tabs; true when at least one was skipped.
    bool blanks() {
        std::size_t start = i;
        while (!at_end() && (s[i] == ' ' || s[i] == '\t')) ++i;
        return i > start;
    }
    std::string_view word() {
        std::size_t start = i;
        while (!at_end() && std::isalpha(static_cast<unsigned char>(s[i]))) ++i;
        return s.substr(start, i - start);
    }
};

std::optional<Instant> make_instant(std::int64_t y, int mo, int d, int h, int mi, int sec, std::int32_t nanos,
                                    int offset_seconds) {
    // The day is checked against the real month length, so 2023-02-29 fails and 2024-02-29 passes.
    // Hour, minute and second need only upper bounds because the readers never give negatives.
    if (mo < 1 || mo > 12 || d < 1 || d > days_in_month(y, mo)) return std::nullopt;
    if (h > 23 || mi > 59 || sec > 60) return std::nullopt;
    Instant t;
    // A second of 60 passes the check above and simply adds 60. Subtracting the offset turns local
    // time into UTC, so 10:00+02:00 becomes 08:00Z.
    t.seconds = days_from_civil(y, mo, d) * 86400 + h * 3600 + mi * 60 + sec - offset_seconds;
    t.nanos = nanos;
    return t;
}

}  // namespace

std::optional<Instant> parse_rfc3339(std::string_view text) {
    Reader r{text};
    auto y = r.digits(4);
    if (!y || !r.eat('-')) return std::nullopt;
    auto mo = r.digits(2);
    if (!mo || !r.eat('-')) return std::nullopt;
    auto d = r.digits(2);
    if (!d) return std::nullopt;
    if (!(r.eat('T') || r.eat('t') || r.eat(' '))) return std::nullopt;
    auto h = r.digits(2);
    if (!h || !r.eat(':')) return std::nullopt;
    auto mi = r.digits(2);
    if (!mi || !r.eat(':')) return std::nullopt;
    auto sec = r.digits(2);
    if (!sec) return std::nullopt;
    std::int32_t nanos = 0;
    if (r.eat('.')) {
        int count = 0;
        // Each fraction digit is worth a tenth of the one before: ".25" gives 2*100000000 +
        // 5*10000000 = 250000000 nanoseconds.
        std::int32_t scale = 100000000;
        while (!r.at_end() && std::isdigit(static_cast<unsigned char>(r.peek()))) {
            if (count < 9) nanos += (r.peek() - '0') * scale;  // digits past nanoseconds are dropped
            scale /= 10;
            ++count;
            ++r.i;
        }
        // A dot with no digits after it fails.
        if (count == 0) return std::nullopt;
    }
    int offset = 0;
    // Z leaves the offset at 0.
    if (r.eat('Z') || r.eat('z')) {
    } else if (r.peek() == '+' || r.peek() == '-') {
        int sign = r.peek() == '-' ? -1 : 1;
        ++r.i;
        auto oh = r.digits(2);
        if (!oh || !r.eat(':')) return std::nullopt;
        auto om = r.digits(2);
        if (!om || *oh > 23 || *om > 59) return std::nullopt;
        offset = sign * (*oh * 3600 + *om * 60);
    } else {
        return std::nullopt;
    }
    // Any trailing text fails the whole parse.
    if (!r.at_end()) return std::nullopt;
    return make_instant(*y, *mo, *d, *h, *mi, *sec, nanos, offset);
}

std::optional<Instant> parse_rfc2822(std::string_view text) {
    static constexpr std::array<std::string_view, 7> kDays{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr std::array<std::string_view, 12> kMonths{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    Reader r{text};
    // Leading blanks are skipped. A letter then starts an optional day name, which must be one of
    // the seven and must be followed by a comma.
    r.blanks();
    std::optional<int> weekday;
    if (std::isalpha(static_cast<unsigned char>(r.peek()))) {
        auto name = r.word();
        for (std::size_t k = 0; k < kDays.size(); ++k)
            if (iequals(name, kDays[k])) weekday = static_cast<int>(k);
        if (!weekday) return std::nullopt;
        r.blanks();
        if (!r.eat(',')) return std::nullopt;
        r.blanks();
    }
    int count = 0;
    auto day = r.digit_run(1, 2, count);
    // The day is one or two digits followed by a blank; make_instant checks its range later.
    if (!day || !r.blanks()) return std::nullopt;
    auto mname = r.word();
    int month = 0;
    for (std::size_t k = 0; k < kMonths.size(); ++k)
        if (iequals(mname, kMonths[k])) month = static_cast<int>(k) + 1;
    if (month == 0 || !r.blanks()) return std::nullopt;
    auto year = r.digit_run(2, 9, count);
    if (!year) return std::nullopt;
    // Two-digit years below 50 go to the 2000s (49 gives 2049), the rest to the 1900s (50 gives
    // 1950). Three digits add 1900 (105 gives 2005). Four or more stand as written.
    if (count == 2) *year += *year < 50 ? 2000 : 1900;
    else if (count == 3) *year += 1900;
    if (!r.blanks()) return std::nullopt;
    auto h = r.digits(2);
    if (!h || !r.eat(':')) return std::nullopt;
    auto mi = r.digits(2);
    if (!mi) return std::nullopt;
    int sec = 0;
    if (r.eat(':')) {
        auto s = r.digits(2);
        if (!s) return std::nullopt;
        sec = *s;
    }
    if (!r.blanks()) return std::nullopt;
    int offset = 0;
    if (r.peek() == '+' || r.peek() == '-') {
        int sign = r.peek() == '-' ? -1 : 1;
        ++r.i;
        auto oh = r.digits(2);
        // Minutes are read only if hours were, so testing om alone covers both. The sign applies
        // to the whole offset: -0130 gives -5400 seconds.
        auto om = oh ? r.digits(2) : std::nullopt;
        if (!om || *om > 59) return std::nullopt;
        offset = sign * (*oh * 3600 + *om * 60);
    } else {
        struct Named {
            std::string_view name;
            int hours;
        };
        static constexpr std::array<Named, 10> kZones{{{"UT", 0}, {"GMT", 0}, {"EST", -5}, {"EDT", -4},
                                                       {"CST", -6}, {"CDT", -5}, {"MST", -7}, {"MDT", -6},
                                                       {"PST", -8}, {"PDT", -7}}};
        // Names match without regard to case. A word that is none of them fails unless the
        // one-letter check below accepts it.
        auto zone = r.word();
        bool known = false;
        for (const auto& z : kZones)
            if (iequals(zone, z.name)) {
                offset = z.hours * 3600;
                known = true;
            }
        // Military letters (all but J) were defined with the wrong sign, so
        // RFC 2822 has them read as +0000.
        if (!known && zone.size() == 1 && std::tolower(static_cast<unsigned char>(zone[0])) != 'j') known = true;
        if (!known) return std::nullopt;
    }
    // Trailing blanks are allowed; anything else fails.
    r.blanks();
    if (!r.at_end()) return std::nullopt;
    auto t = make_instant(*year, month, static_cast<int>(*day), *h, *mi, sec, 0, offset);
    if (!t) return std::nullopt;
    if (weekday) {
        // 1970-01-01 was a Thursday; the weekday of the civil date, not of the
        // instant in UTC.
        std::int64_t days = days_from_civil(*year, month, static_cast<int>(*day));
        // Adding 7 lifts the negative remainder C++ gives for dates before 1970, and the 4 moves
        // day 0 to Thursday's index. Example 1970-01-04: days is 3, and (3+7+4)%7 is 0, Sunday.
        int wd = static_cast<int>(((days % 7) + 7 + 4) % 7);
        if (wd != *weekday) return std::nullopt;
    }
    return t;
}

// Only the expiry can carry a fraction, since parse_rfc2822 always sets nanos to 0.
std::int64_t link_expires_in(std::optional<std::string_view> expires_at, std::optional<std::string_view> server_time) {
    if (!expires_at || !server_time) return kMaxLinkSeconds;
    auto end = parse_rfc3339(*expires_at);
    auto now = parse_rfc2822(*server_time);
    if (!end || !now) return kMaxLinkSeconds;
    std::int64_t secs = end->seconds - now->seconds;
    std::int32_t nanos = end->nanos - now->nanos;
    // Whole seconds of secs + nanos / 1e9, cut towards zero.
    if (secs > 0 && nanos < 0) secs -= 1;
    if (secs < 0 && nanos > 0) secs += 1;
    return std::clamp<std::int64_t>(secs, 0, kMaxLinkSeconds);
}

}  // namespace orvane
