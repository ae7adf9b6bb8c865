/*
 * Byte helpers: trim chosen characters from both ends of a view without copying, and compare with
 * ASCII letter case ignored.
 */
#include "base/text.h"

#include <algorithm>
#include <cctype>

namespace orvane {

std::string_view trim(std::string_view s, std::string_view front, std::string_view back) {
    while (!s.empty() && front.find(s.front()) != std::string_view::npos) s.remove_prefix(1);
    while (!s.empty() && back.find(s.back()) != std::string_view::npos) s.remove_suffix(1);
    return s;
}

bool iequals(std::string_view a, std::string_view b) {
    // Each byte goes through unsigned char so std::tolower never receives a negative value.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

}  // namespace orvane
