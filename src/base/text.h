#pragma once
// Small helpers for protocol and file text (header lines, dates, digests):
// bytes, no Unicode.
#include <string_view>

namespace orvane {

// White space as the C locale counts it: space, tab, line feed, carriage
// return, form feed and vertical tab.
inline constexpr std::string_view kAsciiSpace = " \t\n\r\f\v";

// `s` without the characters of `front` at its start and those of `back` at
// its end.
std::string_view trim(std::string_view s, std::string_view front = kAsciiSpace, std::string_view back = kAsciiSpace);

// Equal but for the case of letters, byte by byte (std::tolower of each byte:
// A-Z against a-z).
bool iequals(std::string_view a, std::string_view b);

}  // namespace orvane
