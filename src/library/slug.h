#pragma once
// The rule for the slugs that name a game's folders and files.
#include <string_view>

namespace orvane {

// 1 to 40 characters of a-z, 0-9, '_' and '-': the only slugs that become paths.
bool is_valid_slug(std::string_view slug);

}  // namespace orvane
