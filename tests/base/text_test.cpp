#include "base/text.h"

#include <gtest/gtest.h>

#include <string>

namespace orvane {
namespace {

using namespace std::string_literals;

TEST(Trim, RemovesWhiteSpaceAtBothEndsOnly) {
    struct Case {
        const char* name;
        std::string in, want;
    };
    const Case cases[] = {
        {"empty", "", ""},
        {"only white space", " \t\n\r\f\v", ""},
        {"every kind at both ends", " \t\n\r\f\vab\v\f\r\n\t ", "ab"},
        {"inner white space stays", "  a \t b  ", "a \t b"},
        {"nothing to remove", "abc", "abc"},
        // Not white space: a digest or header with these at its ends keeps them.
        {"NUL bytes", "\0a\0"s, "\0a\0"s},
        {"bytes above ASCII", "\xA0x\x85", "\xA0x\x85"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(trim(c.in), c.want);
    }
}

// An HTTP header line: optional white space (space, tab) around the name and
// value, and the line's end (CR LF) after it; a CR at the front is not space.
TEST(Trim, FrontAndBackTakeTheirOwnCharacters) {
    struct Case {
        const char* name;
        std::string in, want;
    };
    const Case cases[] = {
        {"value with its line end", " \ttext/html \r\n", "text/html"},
        {"blank line", "\r\n", ""},
        {"line end at the front stays", "\r\nX", "\r\nX"},
        {"inner line end stays", "a\r\nb\r\n", "a\r\nb"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(trim(c.in, " \t", " \t\r\n"), c.want);
    }
    EXPECT_EQ(trim("  a  ", "", ""), "  a  ") << "empty sets remove nothing";
}

TEST(Iequals, IgnoresTheCaseOfLettersOnly) {
    struct Case {
        std::string a, b;
        bool want;
    };
    const Case cases[] = {
        {"Content-Type", "content-TYPE", true},
        {"HTTPS://", "https://", true},
        {"", "", true},
        {"Mon", "mon ", false},  // lengths differ
        {"abc", "abd", false},
        // Pairs 32 apart that are not letters: a test of bit 5 alone takes them for one.
        {"[", "{", false},
        {"@", "`", false},
        {"\xC4", "\xE4", false},  // bytes above ASCII compare as they are
    };
    for (const auto& c : cases) {
        EXPECT_EQ(iequals(c.a, c.b), c.want) << '"' << c.a << "\" vs \"" << c.b << '"';
        EXPECT_EQ(iequals(c.b, c.a), c.want) << "not symmetric: \"" << c.a << "\" vs \"" << c.b << '"';
    }
}

}  // namespace
}  // namespace orvane
