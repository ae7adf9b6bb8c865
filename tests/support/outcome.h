#pragma once
// What a call ends with, as tests compare it: "ok", or the UserError it threw
// as "code: message"; or the UserError itself.
#include <functional>
#include <ostream>
#include <string>

#include "base/user_error.h"

namespace orvane::testing {

inline std::string outcome_of(const std::function<void()>& f) {
    try {
        f();
        return "ok";
    } catch (const UserError& e) {
        return std::string(e.code_text()) + ": " + e.message();
    }
}

// The UserError that `f` throws, or an "internal" one saying "no error" when it
// throws none.
inline UserError error_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const UserError& e) {
        return e;
    }
    return UserError(ErrorCode::internal, "no error");
}

}  // namespace orvane::testing

namespace orvane {
// How a failed comparison of two errors shows them: "code: message".
inline void PrintTo(const UserError& e, std::ostream* out) { *out << e.code_text() << ": " << e.message(); }
}  // namespace orvane
