#pragma once
// The public root certificates every HTTPS connection is checked against: a
// PEM bundle compiled into the program, so the launcher trusts the same roots
// on every machine whatever the system's own store holds.
#include <string_view>

// Generated at build time from the configured bundle (ORVANE_CA_BUNDLE).
std::string_view orvane_ca_bundle();

namespace orvane::http {

inline std::string_view builtin_ca_bundle() { return ::orvane_ca_bundle(); }

}  // namespace orvane::http
