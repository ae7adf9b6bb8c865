#pragma once
// The stall limit tests give the launcher, which waits 30 seconds, when a
// server they run goes silent. Short enough for a test, and long enough that
// a loopback answer never trips it, even under a sanitizer on a machine whose
// cores are busy with a build (0.3 s did there: the first byte came later).
#include <chrono>

namespace orvane::testing {

inline constexpr std::chrono::milliseconds kTestStallLimit{2000};

}  // namespace orvane::testing
