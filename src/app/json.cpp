/*
 * Wraps nlohmann's JSON with the launcher's rules and messages. parse refuses a byte-order mark,
 * duplicate keys and nesting past kMaxDepth through a parse callback, and every library exception
 * is rethrown as json::Error with the leading bracketed id removed. type_name and the detail
 * readers build "invalid type" and "invalid value" messages that name what was found and what was
 * expected.
 */
#include "app/json.h"

#include <set>

namespace orvane::json {

namespace {

// nlohmann's texts start with "[json.exception.parse_error.101] "; users see the rest.
std::string plain(const char* what) {
    std::string s(what);
    // Everything up to and including the first "] " is erased; text that does not start with '['
    // or has no "] " is kept whole.
    if (!s.empty() && s[0] == '[') {
        auto end = s.find("] ");
        if (end != std::string::npos) s.erase(0, end + 2);
    }
    return s;
}

struct DuplicateKey {
    std::string key;
};

// Values are copied, compared and written by recursion, so a text nested a
// few hundred thousand levels deep would overflow the stack long after it was
// parsed. No record the launcher reads comes near this.
constexpr int kMaxDepth = 128;
struct TooDeep {};

}  // namespace

Json parse(std::string_view text) {
    // The byte-order mark is checked before parsing, so the text fails with a message that names
    // it.
    if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF")
        throw Error("expected value at line 1 column 1 (a byte-order mark is not JSON)");
    // One set of seen keys per object still open; the stack follows the nesting, so {"a":{"a":1}}
    // passes while {"a":1,"a":2} fails.
    std::vector<std::set<std::string>> open_objects;
    auto callback = [&](int depth, Json::parse_event_t event, Json& parsed) {
        switch (event) {
            case Json::parse_event_t::object_start:
                // The outermost container starts at depth 0, so containers at depths 0 to 127
                // pass, which allows at most 128 levels.
                if (depth >= kMaxDepth) throw TooDeep{};
                open_objects.emplace_back();
                break;
            case Json::parse_event_t::array_start:
                if (depth >= kMaxDepth) throw TooDeep{};
                break;
            case Json::parse_event_t::object_end: open_objects.pop_back(); break;
            case Json::parse_event_t::key:
                // On a key event `parsed` holds the key as a string, checked against the innermost
                // open object's set.
                if (!open_objects.back().insert(parsed.get<std::string>()).second)
                    throw DuplicateKey{parsed.get<std::string>()};
                break;
            default: break;
        }
        // Returning true keeps every value; the callback refuses only by throwing.
        return true;
    };
    try {
        // DuplicateKey and TooDeep are not nlohmann exceptions, so they pass through the parser to
        // their own catches below. Comments in the text are refused because ignore_comments is
        // false.
        return Json::parse(text.begin(), text.end(), callback, /*allow_exceptions=*/true,
                           /*ignore_comments=*/false);
    } catch (const DuplicateKey& d) {
        throw Error("duplicate field `" + d.key + "`");
    } catch (const TooDeep&) {
        throw Error("nesting deeper than " + std::to_string(kMaxDepth) + " levels");
    } catch (const nlohmann::json::exception& e) {
        throw Error(plain(e.what()));
    }
}

std::string pretty(const Json& value) {
    try {
        // dump throws a type_error for a string that is not valid UTF-8; reply_text relies on that
        // to send its fallback.
        return value.dump(2);
    } catch (const nlohmann::json::exception& e) {
        throw Error(plain(e.what()));
    }
}

std::string compact(const Json& value) {
    try {
        return value.dump();
    } catch (const nlohmann::json::exception& e) {
        throw Error(plain(e.what()));
    }
}

std::string type_name(const Json& v) {
    switch (v.type()) {
        case Json::value_t::null: return "null";
        // Strings keep dump's quotes, so "x" becomes string "x", while numbers are set in
        // backquotes, such as integer `5`.
        case Json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
        case Json::value_t::string: return "string " + v.dump();
        case Json::value_t::number_integer: return "integer `" + v.dump() + "`";
        case Json::value_t::number_unsigned: return "integer `" + v.dump() + "`";
        case Json::value_t::number_float: return "floating point `" + v.dump() + "`";
        case Json::value_t::object: return "map";
        case Json::value_t::array: return "sequence";
        default: return "value";
    }
}

namespace detail {

void fail(std::string message) { throw Error(std::move(message)); }

void fail_type(const Json& value, const char* expected) {
    fail("invalid type: " + type_name(value) + ", expected " + expected);
}

// Both representations are accepted because nlohmann stores a non-negative parsed integer as
// unsigned. With max 255 and a value of 300 the message is "invalid value: integer `300`, expected
// " plus `expected`; a float such as 1.0 fails as a wrong type.
std::uint64_t read_unsigned(const Json& v, std::uint64_t max, const char* expected) {
    std::uint64_t n = 0;
    if (v.is_number_unsigned()) {
        n = v.get<std::uint64_t>();
    } else if (v.is_number_integer()) {
        std::int64_t s = v.get<std::int64_t>();
        if (s < 0) fail("invalid value: integer `" + v.dump() + "`, expected " + expected);
        n = static_cast<std::uint64_t>(s);
    } else {
        fail_type(v, expected);
    }
    if (n > max) fail("invalid value: integer `" + v.dump() + "`, expected " + expected);
    return n;
}

std::int64_t read_signed(const Json& v) {
    if (v.is_number_unsigned()) {
        std::uint64_t n = v.get<std::uint64_t>();
        // A value above the largest int64 arrives as unsigned and is refused rather than wrapped
        // to a negative number.
        if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            fail("invalid value: integer `" + v.dump() + "`, expected i64");
        return static_cast<std::int64_t>(n);
    }
    if (v.is_number_integer()) return v.get<std::int64_t>();
    // fail_type always throws through fail, so control never reaches the end of the function.
    fail_type(v, "i64");
}

}  // namespace detail
}  // namespace orvane::json
