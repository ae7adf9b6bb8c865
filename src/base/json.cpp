#include "base/json.h"

#include <functional>
#include <unordered_set>
#include <utility>
#include <vector>

namespace orvane::json {

namespace {

// nlohmann's texts start with "[json.exception.parse_error.101] "; users see the rest.
std::string plain(const char* what) {
    std::string s(what);
    if (!s.empty() && s[0] == '[') {
        auto end = s.find("] ");
        if (end != std::string::npos) s.erase(0, end + 2);
    }
    return s;
}

// Values are copied, compared and written by recursion, so a text nested a
// few hundred thousand levels deep would overflow the stack long after it was
// parsed. No record the launcher reads comes near this.
constexpr std::size_t kMaxDepth = 128;

// Builds the value as nlohmann's own DOM reader does, without its two costs
// that grow with the square of the text (seconds for a few megabytes):
// ordered_map searches its whole vector for the key on every insert, and the
// reader that takes a callback searches the enclosing container each time an
// object closes. Here a member is appended to the vector directly, and a hash
// set per open object, holding member indices, refuses a repeated key.
class Reader final : public nlohmann::json_sax<Json> {
public:
    explicit Reader(Json& root) : root_(root) {}

    bool null() override { return place(Json(nullptr)); }
    bool boolean(bool v) override { return place(Json(v)); }
    bool number_integer(number_integer_t v) override { return place(Json(v)); }
    bool number_unsigned(number_unsigned_t v) override { return place(Json(v)); }
    bool number_float(number_float_t v, const string_t& /*text*/) override { return place(Json(v)); }
    // The lexer clears its buffer before the next token, so the text can be taken.
    bool string(string_t& v) override { return place(Json(std::move(v))); }
    bool binary(binary_t& v) override { return place(Json(std::move(v))); }

    bool start_object(std::size_t /*unknown*/) override {
        Json::object_t& members = *enter(Json::value_t::object).get_ptr<Json::object_t*>();
        keys_.emplace_back(0, MemberHash{&members}, MemberEqual{&members});
        return true;
    }

    bool key(string_t& k) override {
        Json::object_t& members = open_object();
        // Appended first so that the set can hash and compare it by index.
        members.Members::emplace_back(std::move(k), nullptr);
        if (!keys_.back().insert(members.size() - 1).second)
            throw Error("duplicate field `" + members.back().first + "`");
        return true;
    }

    bool end_object() override {
        keys_.pop_back();
        open_.pop_back();
        return true;
    }

    bool start_array(std::size_t /*unknown*/) override {
        enter(Json::value_t::array);
        return true;
    }

    bool end_array() override {
        open_.pop_back();
        return true;
    }

    // sax_parse reports the lexer's and parser's errors here instead of throwing.
    bool parse_error(std::size_t /*position*/, const std::string& /*last_token*/,
                     const Json::exception& e) override {
        throw Error(plain(e.what()));
    }

private:
    // The members of an open object stay where they are while the object is
    // read (the Json holds them by pointer, and its parent does not grow
    // meanwhile), so the set can reach the keys through them. ordered_map
    // hides the vector's operator[], hence the base class.
    using Members = Json::object_t::Container;
    struct MemberHash {
        const Members* members;
        std::size_t operator()(std::size_t i) const { return std::hash<std::string>{}((*members)[i].first); }
    };
    struct MemberEqual {
        const Members* members;
        bool operator()(std::size_t a, std::size_t b) const { return (*members)[a].first == (*members)[b].first; }
    };
    using MemberSet = std::unordered_set<std::size_t, MemberHash, MemberEqual>;

    Json::object_t& open_object() { return *open_.back()->get_ptr<Json::object_t*>(); }

    // Stores a finished value where the text put it: the root, the end of the
    // open array, or the member whose key was just read.
    Json& store(Json&& v) {
        if (open_.empty()) return root_ = std::move(v);
        if (Json::array_t* items = open_.back()->get_ptr<Json::array_t*>()) {
            items->push_back(std::move(v));
            return items->back();
        }
        return open_object().back().second = std::move(v);
    }

    bool place(Json&& v) {
        store(std::move(v));
        return true;
    }

    Json& enter(Json::value_t type) {
        if (open_.size() >= kMaxDepth)
            throw Error("nesting deeper than " + std::to_string(kMaxDepth) + " levels");
        Json& container = store(Json(type));
        open_.push_back(&container);
        return container;
    }

    Json& root_;
    std::vector<Json*> open_;     // the arrays and objects being read, outermost first
    std::vector<MemberSet> keys_;  // one per open object, same order
};

}  // namespace

Json parse(std::string_view text) {
    if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF")
        throw Error("expected value at line 1 column 1 (a byte-order mark is not JSON)");
    Json root;
    Reader reader(root);
    try {
        // Every failure throws from the reader, so the result is always true.
        static_cast<void>(Json::sax_parse(text.begin(), text.end(), &reader, Json::input_format_t::json,
                                          /*strict=*/true, /*ignore_comments=*/false));
    } catch (const nlohmann::json::exception& e) {
        throw Error(plain(e.what()));
    }
    return root;
}

std::string pretty(const Json& value) {
    try {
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
        if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            fail("invalid value: integer `" + v.dump() + "`, expected i64");
        return static_cast<std::int64_t>(n);
    }
    if (v.is_number_integer()) return v.get<std::int64_t>();
    fail_type(v, "i64");
}

}  // namespace detail
}  // namespace orvane::json
