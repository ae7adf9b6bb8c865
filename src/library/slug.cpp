/*
 * Accepts only 1 to 40 lowercase ASCII letters, digits, underscores and hyphens, so no slug
 * carries a separator or a dot.
 */
#include "library/slug.h"

namespace orvane {

bool is_valid_slug(std::string_view slug) {
    if (slug.empty() || slug.size() > 40) return false;
    for (char c : slug) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
        if (!ok) return false;
    }
    return true;
}

}  // namespace orvane
