#pragma once
// JSON for the whole back end: one value type that keeps key order, a strict
// reader, and a record layer with which every record lists its fields once.
//
// Reading follows the conventions of every file and answer the launcher reads:
// unknown keys are ignored, keys come in any order, a repeated key is an error,
// an absent or null optional field is none, integers are range-checked exactly
// (a negative or fractional number is never unsigned), trailing text is an
// error, and some records may also be given as an array of their values.
// Writing keeps the declared key order, optional none as null (an omitted
// field's none is left out).
#include <cstdint>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

namespace orvane {

using Json = nlohmann::ordered_json;

namespace json {

// Any failure to read or write JSON; what() is the reader's or writer's text.
struct Error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Parses a whole text: no byte-order mark, no repeated key in any object, no
// trailing text, at most 128 nested arrays and objects. Throws json::Error.
Json parse(std::string_view text);

// Serialises pretty (two spaces, no final newline) or compact. Throws
// json::Error on invalid UTF-8 in a string.
std::string pretty(const Json& value);
std::string compact(const Json& value);

// Short name of a value's JSON type, for messages.
std::string type_name(const Json& value);

// ---- the record layer ----

enum class Presence {
    required,   // must be present and not null
    optional,   // std::optional member: absent or null is none
    defaulted,  // absent keeps the member's default (null is still a type error)
    omitted,    // std::optional member read as optional, and left out when written as none
};

template <class R, class M>
struct Field {
    const char* key;
    M R::*member;
    Presence presence;
};

template <class R, class M>
constexpr Field<R, M> required(const char* key, M R::*member) {
    return {key, member, Presence::required};
}
template <class R, class M>
constexpr Field<R, M> optional(const char* key, M R::*member) {
    return {key, member, Presence::optional};
}
template <class R, class M>
constexpr Field<R, M> omitted(const char* key, M R::*member) {
    return {key, member, Presence::omitted};
}
template <class R, class M>
constexpr Field<R, M> defaulted(const char* key, M R::*member) {
    return {key, member, Presence::defaulted};
}

// Specialise for each record:
//   template <> struct Record<Settings> {
//       static constexpr bool array_form = true;   // optional, default false
//       static constexpr auto fields() { return std::tuple{json::defaulted("k", &Settings::k)}; }
//   };
template <class R>
struct Record;

template <class R, class = void>
struct has_array_form : std::false_type {};
template <class R>
struct has_array_form<R, std::void_t<decltype(Record<R>::array_form)>>
    : std::bool_constant<Record<R>::array_form> {};

template <class R, class = void>
struct is_record : std::false_type {};
template <class R>
struct is_record<R, std::void_t<decltype(Record<R>::fields())>> : std::true_type {};

template <class T>
struct Codec;

template <class T>
T read(const Json& value);
template <class T>
Json write(const T& value);

namespace detail {
[[noreturn]] void fail_type(const Json& value, const char* expected);
[[noreturn]] void fail(std::string message);
std::uint64_t read_unsigned(const Json& value, std::uint64_t max, const char* expected);
std::int64_t read_signed(const Json& value);

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
}  // namespace detail

template <>
struct Codec<std::string> {
    static std::string read(const Json& v) {
        if (!v.is_string()) detail::fail_type(v, "a string");
        return v.get<std::string>();
    }
    static Json write(const std::string& v) { return v; }
};
template <>
struct Codec<bool> {
    static bool read(const Json& v) {
        if (!v.is_boolean()) detail::fail_type(v, "a boolean");
        return v.get<bool>();
    }
    static Json write(bool v) { return v; }
};
template <>
struct Codec<std::uint32_t> {
    static std::uint32_t read(const Json& v) {
        return static_cast<std::uint32_t>(
            detail::read_unsigned(v, std::numeric_limits<std::uint32_t>::max(), "u32"));
    }
    static Json write(std::uint32_t v) { return v; }
};
template <>
struct Codec<std::uint64_t> {
    static std::uint64_t read(const Json& v) {
        return detail::read_unsigned(v, std::numeric_limits<std::uint64_t>::max(), "u64");
    }
    static Json write(std::uint64_t v) { return v; }
};
template <>
struct Codec<std::int64_t> {
    static std::int64_t read(const Json& v) { return detail::read_signed(v); }
    static Json write(std::int64_t v) { return v; }
};
template <>
struct Codec<Json> {
    static Json read(const Json& v) { return v; }
    static Json write(const Json& v) { return v; }
};
template <class T>
struct Codec<std::optional<T>> {
    static std::optional<T> read(const Json& v) {
        if (v.is_null()) return std::nullopt;
        return Codec<T>::read(v);
    }
    static Json write(const std::optional<T>& v) { return v ? Codec<T>::write(*v) : Json(nullptr); }
};
template <class T>
struct Codec<std::vector<T>> {
    static std::vector<T> read(const Json& v) {
        if (!v.is_array()) detail::fail_type(v, "an array");
        std::vector<T> out;
        out.reserve(v.size());
        for (const auto& e : v) out.push_back(Codec<T>::read(e));
        return out;
    }
    static Json write(const std::vector<T>& v) {
        Json out = Json::array();
        for (const auto& e : v) out.push_back(Codec<T>::write(e));
        return out;
    }
};
template <class T>
struct Codec<std::map<std::string, T>> {
    static std::map<std::string, T> read(const Json& v) {
        if (!v.is_object()) detail::fail_type(v, "an object");
        std::map<std::string, T> out;
        for (auto it = v.begin(); it != v.end(); ++it) out.emplace(it.key(), Codec<T>::read(it.value()));
        return out;
    }
    static Json write(const std::map<std::string, T>& v) {
        Json out = Json::object();
        for (const auto& [k, e] : v) out[k] = Codec<T>::write(e);
        return out;
    }
};

// Records, by their field list.
template <class R>
    requires is_record<R>::value
struct Codec<R> {
    static R read(const Json& v) {
        R out{};
        constexpr auto fields = Record<R>::fields();
        if (v.is_object()) {
            std::apply([&](const auto&... f) { (read_key(v, f, out), ...); }, fields);
            return out;
        }
        if (has_array_form<R>::value && v.is_array()) {
            constexpr std::size_t n = std::tuple_size_v<decltype(fields)>;
            if (v.size() > n)
                detail::fail("invalid length " + std::to_string(v.size()) + ", expected at most " +
                             std::to_string(n) + " elements");
            std::size_t i = 0;
            std::apply([&](const auto&... f) { (read_index(v, i++, f, out), ...); }, fields);
            return out;
        }
        detail::fail_type(v, has_array_form<R>::value ? "an object or an array" : "an object");
    }

    static Json write(const R& r) {
        Json out = Json::object();
        std::apply([&](const auto&... f) { (write_key(out, f, r), ...); }, Record<R>::fields());
        return out;
    }

private:
    template <class F>
    using member_t = std::remove_cvref_t<decltype(std::declval<R&>().*(std::declval<F>().member))>;

    template <class F>
    static void write_key(Json& out, const F& f, const R& r) {
        using M = member_t<F>;
        if constexpr (detail::is_optional<M>::value)
            if (f.presence == Presence::omitted && !(r.*(f.member))) return;
        out[f.key] = Codec<M>::write(r.*(f.member));
    }

    template <class F>
    static void read_key(const Json& obj, const F& f, R& out) {
        using M = member_t<F>;
        auto it = obj.find(f.key);
        if (it == obj.end()) {
            if (f.presence == Presence::required) detail::fail(std::string("missing field `") + f.key + "`");
            return;
        }
        if (it->is_null() && f.presence == Presence::required && !detail::is_optional<M>::value &&
            !std::is_same_v<M, Json>)
            detail::fail(std::string("field `") + f.key + "` must not be null");
        try {
            out.*(f.member) = Codec<M>::read(*it);
        } catch (const Error& e) {
            detail::fail(std::string(e.what()) + " at `" + f.key + "`");
        }
    }

    template <class F>
    static void read_index(const Json& arr, std::size_t i, const F& f, R& out) {
        using M = member_t<F>;
        if (i >= arr.size()) {
            if (f.presence == Presence::defaulted) return;
            detail::fail("invalid length " + std::to_string(arr.size()) + ", expected " +
                         std::to_string(std::tuple_size_v<decltype(Record<R>::fields())>) + " elements");
        }
        try {
            out.*(f.member) = Codec<M>::read(arr[i]);
        } catch (const Error& e) {
            detail::fail(std::string(e.what()) + " at `" + f.key + "`");
        }
    }
};

template <class T>
T read(const Json& value) {
    return Codec<T>::read(value);
}
template <class T>
Json write(const T& value) {
    return Codec<T>::write(value);
}

// Parse a whole text strictly and read it as T. Throws json::Error.
template <class T>
T read_text(std::string_view text) {
    return Codec<T>::read(parse(text));
}

}  // namespace json
}  // namespace orvane
