#include "auth/dates.h"

#include <gtest/gtest.h>

namespace orvane {
namespace {

// 2024-05-01T12:00:00Z, a Wednesday.
constexpr std::int64_t kMay1 = 1'714'564'800;

struct Accept {
    const char* text;
    std::int64_t seconds;
    std::int32_t nanos;
};

TEST(Rfc3339, AcceptsTheListedForms) {
    const Accept cases[] = {
        {"2024-05-01T12:00:00Z", kMay1, 0},
        {"2024-05-01t12:00:00z", kMay1, 0},
        {"2024-05-01 12:00:00Z", kMay1, 0},
        {"2024-05-01T14:00:00+02:00", kMay1, 0},
        {"2024-05-01T11:30:00-00:30", kMay1, 0},
        {"2024-05-01T12:00:00-00:00", kMay1, 0},
        {"2024-05-01T12:00:00.5Z", kMay1, 500'000'000},
        {"2024-05-01T12:00:00.123456789987Z", kMay1, 123'456'789},  // digits past nanoseconds dropped
        {"2024-02-29T00:00:00Z", 1'709'164'800, 0},
        {"2016-12-31T23:59:60Z", 1'483'228'800, 0},  // leap second: the next minute's first second
        {"1970-01-01T00:00:00Z", 0, 0},
    };
    for (const auto& c : cases) {
        auto t = parse_rfc3339(c.text);
        ASSERT_TRUE(t.has_value()) << c.text;
        EXPECT_EQ(t->seconds, c.seconds) << c.text;
        EXPECT_EQ(t->nanos, c.nanos) << c.text;
    }
}

TEST(Rfc3339, RefusesEverythingElse) {
    const char* cases[] = {
        "",
        "2024-05-01",
        "2024-05-01T12:00:00",          // no zone
        "2024-05-01T12:00Z",            // no seconds
        "2024-5-01T12:00:00Z",          // one-digit month
        "2024-05-01T12:00:00.Z",        // a dot without digits
        "2024-05-01T12:00:00+0200",     // offset without colon
        "2024-05-01T12:00:00+02",       // offset without minutes
        "2024-05-01T12:00:00 Z",        // blank before the zone
        "2024-05-01x12:00:00Z",         // unknown separator
        "2024-05-01T12:00:00GMT",       // named zone
        " 2024-05-01T12:00:00Z",        // leading blank
        "2024-05-01T12:00:00Z ",        // trailing blank
        "2024-13-01T12:00:00Z",         // month 13
        "2023-02-29T12:00:00Z",         // not a leap year
        "2024-04-31T12:00:00Z",         // April has 30 days
        "2024-05-00T12:00:00Z",         // day 0
        "2024-05-01T24:00:00Z",         // hour 24
        "2024-05-01T12:60:00Z",         // minute 60
        "2024-05-01T12:00:61Z",         // second 61
        "2024-05-01T12:00:00+24:00",    // offset hour 24
        "2024-05-01T12:00:00+02:60",    // offset minute 60
        "Wed, 01 May 2024 12:00:00 GMT" // the other format
    };
    for (const char* c : cases) EXPECT_FALSE(parse_rfc3339(c).has_value()) << "accepted: \"" << c << "\"";
}

TEST(Rfc2822, AcceptsTheHttpFormAndTheRestOfTheGrammar) {
    const Accept cases[] = {
        {"Wed, 01 May 2024 12:00:00 GMT", kMay1, 0},
        {"01 May 2024 12:00:00 GMT", kMay1, 0},          // no day name
        {"1 May 2024 12:00:00 +0000", kMay1, 0},         // one-digit day
        {"wed, 01 may 2024 12:00:00 gmt", kMay1, 0},     // names without case
        {"Wed , 01 May 2024 12:00:00 GMT", kMay1, 0},    // blank before the comma
        {"Wed,01 May 2024 12:00:00 GMT", kMay1, 0},      // none after it
        {"Wed,  1 May 2024  12:00:00\tGMT ", kMay1, 0},  // runs of blanks and tabs
        {"Wed, 01 May 2024 14:00:00 +0200", kMay1, 0},
        {"Wed, 01 May 2024 06:30:00 -0530", kMay1, 0},
        {"Wed, 01 May 2024 12:00:00 UT", kMay1, 0},
        {"Wed, 01 May 2024 07:00:00 EST", kMay1, 0},
        {"Wed, 01 May 2024 05:00:00 PDT", kMay1, 0},
        {"Wed, 01 May 2024 12:00:00 Z", kMay1, 0},       // military zone, read as +0000
        {"Wed, 01 May 2024 12:00 GMT", kMay1, 0},        // no seconds
        {"Wed, 01 May 24 12:00:00 GMT", kMay1, 0},       // two-digit year below 50: 20xx
        {"Fri, 01 Jan 99 00:00:00 GMT", 915'148'800, 0}, // two-digit year from 50: 19xx
        {"Fri, 01 Jan 099 00:00:00 GMT", 915'148'800, 0},// three-digit year: + 1900
        {"Sat, 31 Dec 2016 23:59:60 GMT", 1'483'228'800, 0},
    };
    for (const auto& c : cases) {
        auto t = parse_rfc2822(c.text);
        ASSERT_TRUE(t.has_value()) << c.text;
        EXPECT_EQ(t->seconds, c.seconds) << c.text;
        EXPECT_EQ(t->nanos, 0) << c.text;
    }
}

TEST(Rfc2822, RefusesEverythingElse) {
    const char* cases[] = {
        "",
        "Thu, 01 May 2024 12:00:00 GMT",          // the date was a Wednesday
        "Wednesday, 01 May 2024 12:00:00 GMT",    // full day name
        "Wednesday, 01-May-24 12:00:00 GMT",      // the old RFC 850 form
        "Wed May  1 12:00:00 2024",               // asctime
        "Wed, 01 May 2024 12:00:00",              // no zone
        "Wed, 01 May 2024 12:00:00 +02:00",       // offset with colon
        "Wed, 01 May 2024 12:00:00 +020",         // short offset
        "Wed, 01 May 2024 12:00:00 CEST",         // a zone RFC 2822 does not name
        "Wed, 01 May 2024 12:00:00 J",            // the one letter that is no zone
        "Wed, 01 May 2024 12:00:00 GMT x",        // trailing text
        "Wed 01 May 2024 12:00:00 GMT",           // day name without comma
        "Wed, 32 May 2024 12:00:00 GMT",
        "Thu, 29 Feb 2023 12:00:00 GMT",
        "Wed, 01 Mai 2024 12:00:00 GMT",
        "Wed, 01 May 2024 24:00:00 GMT",
        "Wed, 01 May 2024 12:00:61 GMT",
        "Wed, 01 May 2024 1:00:00 GMT",           // one-digit hour
        "Wed, 01 May 2024 12:00:00 +0060",
        "Wed, 01 May 2024T12:00:00 GMT",
        "2024-05-01T12:00:00Z",
    };
    for (const char* c : cases) EXPECT_FALSE(parse_rfc2822(c).has_value()) << "accepted: \"" << c << "\"";
}

TEST(LinkExpiresIn, UsesOnlyTheServicesTimesAndStaysWithinHalfAnHour) {
    struct Case {
        const char* name;
        std::optional<std::string_view> expires_at;
        std::optional<std::string_view> date;
        std::int64_t want;
    };
    const Case cases[] = {
        {"no Date header", "2024-05-01T12:10:00Z", std::nullopt, 1800},
        {"ten minutes left", "2024-05-01T12:10:00Z", "Wed, 01 May 2024 12:00:00 GMT", 600},
        {"fraction cut", "2024-05-01T12:10:00.999Z", "Wed, 01 May 2024 12:00:00 GMT", 600},
        {"half a second past, cut towards zero", "2024-05-01T11:59:59.5Z", "Wed, 01 May 2024 12:00:00 GMT", 0},
        {"already past", "2024-05-01T11:00:00Z", "Wed, 01 May 2024 12:00:00 GMT", 0},
        {"two hours ahead", "2024-05-01T14:00:00Z", "Wed, 01 May 2024 12:00:00 GMT", 1800},
        {"exactly half an hour", "2024-05-01T12:30:00Z", "Wed, 01 May 2024 12:00:00 GMT", 1800},
        {"zones on both sides", "2024-05-01T14:05:00+02:00", "Wed, 01 May 2024 07:00:00 EST", 300},
        {"Date not parsable", "2024-05-01T12:10:00Z", "yesterday", 1800},
        {"expiry not parsable", "soon", "Wed, 01 May 2024 12:00:00 GMT", 1800},
    };
    for (const auto& c : cases) EXPECT_EQ(link_expires_in(c.expires_at, c.date), c.want) << c.name;
}

}  // namespace
}  // namespace orvane
