#pragma once
// What a call ends with, as tests compare it: "ok", or the UserError it threw
// as "code: message".
#include <functional>
#include <string>

#include "app/user_error.h"

namespace orvane::testing {

inline std::string outcome_of(const std::function<void()>& f) {
    try {
        f();
        return "ok";
    } catch (const UserError& e) {
        return e.code() + ": " + e.message();
    }
}

}  // namespace orvane::testing
