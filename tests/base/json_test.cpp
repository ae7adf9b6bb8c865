/*
 * Tests the JSON layer: json::parse with its own refusals (duplicate keys at any depth, nesting
 * beyond 128 levels, a byte-order mark), the Record<T> conventions that map objects or
 * fixed-length arrays onto structs through required, optional, defaulted and omitted fields, and
 * the compact and pretty writers. Sample, given a Record specialisation here, covers each integer
 * width and each field kind, while Game, GameProgress, RequiredVersion and Settings show nested
 * records, omitted fields and ignored keys. Many checks compare the exact text of json::Error,
 * which pins the messages that reach users and logs.
 */
#include "base/json.h"

#include <gtest/gtest.h>

#include "core/game.h"
#include "jobs/progress.h"
#include "settings/settings.h"
#include "version/version_check.h"

namespace orvane {
namespace {

// A record with every kind of field the layer supports.
struct Sample {
    std::string name;
    // small, big and id are u32, u64 and i64, the three integer ranges whose edges are tested
    // below.
    std::uint32_t small = 0;
    std::uint64_t big = 0;
    std::int64_t id = 0;
    std::optional<std::string> note;
    // count starts at 7, so a read that leaves a defaulted field out can be told apart from one
    // that sets it.
    std::uint32_t count = 7;
};

}  // namespace

namespace json {
// array_form lets a Sample also be read from a positional array. fields() fixes both the array
// positions and the written key order. A required field must be present and non-null, an optional
// one reads null as none, and a defaulted one may be absent (in arrays, as the tail) but may not
// be null.
template <>
struct Record<Sample> {
    static constexpr bool array_form = true;
    static constexpr auto fields() {
        return std::tuple{required("name", &Sample::name), required("small", &Sample::small),
                          required("big", &Sample::big), required("id", &Sample::id), optional("note", &Sample::note),
                          defaulted("count", &Sample::count)};
    }
};
}  // namespace json

namespace {

struct ReadCase {
    const char* name;
    const char* text;
    bool ok;
    // An empty error_part always matches, since find of an empty string returns 0, so those cases
    // check only that reading failed.
    const char* error_part;  // a piece of the reader's text when it fails
};

TEST(JsonRecord, ReadsByTheConventions) {
    // Integers must be written as integers (1.0 is refused as u32), each width is checked at its
    // limit and one past it, and a duplicate key is refused even inside an ignored key.
    const ReadCase cases[] = {
        {"all fields", R"({"name":"a","small":1,"big":2,"id":-3,"note":"n","count":4})", true, ""},
        {"any key order, unknown keys ignored", R"({"x":[1,{"y":2}],"id":1,"big":2,"small":3,"name":"b"})", true, ""},
        {"optional null is none", R"({"name":"a","small":1,"big":2,"id":3,"note":null})", true, ""},
        {"array form", R"(["a",1,2,3,null,9])", true, ""},
        {"array form without defaulted tail", R"(["a",1,2,3,"n"])", true, ""},
        {"array form missing a required value", R"(["a",1,2])", false, "invalid length"},
        {"array form too long", R"(["a",1,2,3,null,9,10])", false, "invalid length"},
        {"duplicate key", R"({"name":"a","name":"b","small":1,"big":2,"id":3})", false, "duplicate field `name`"},
        {"duplicate key in a nested object", R"({"name":"a","small":1,"big":2,"id":3,"x":{"k":1,"k":2}})", false,
         "duplicate field `k`"},
        {"same key in two objects is fine", R"({"name":"a","small":1,"big":2,"id":3,"x":{"name":1}})", true, ""},
        {"missing required", R"({"small":1,"big":2,"id":3})", false, "missing field `name`"},
        {"required null", R"({"name":null,"small":1,"big":2,"id":3})", false, "must not be null"},
        {"defaulted null is a type error", R"({"name":"a","small":1,"big":2,"id":3,"count":null})", false,
         "invalid type: null"},
        {"u32 negative", R"({"name":"a","small":-1,"big":2,"id":3})", false, "expected u32"},
        {"u32 fraction", R"({"name":"a","small":1.5,"big":2,"id":3})", false, "expected u32"},
        {"u32 whole float", R"({"name":"a","small":1.0,"big":2,"id":3})", false, "expected u32"},
        {"u32 max", R"({"name":"a","small":4294967295,"big":2,"id":3})", true, ""},
        {"u32 over", R"({"name":"a","small":4294967296,"big":2,"id":3})", false, "expected u32"},
        {"u64 max", R"({"name":"a","small":1,"big":18446744073709551615,"id":3})", true, ""},
        {"u64 over (2^64)", R"({"name":"a","small":1,"big":18446744073709551616,"id":3})", false, "expected u64"},
        {"u64 string", R"({"name":"a","small":1,"big":"2","id":3})", false, "expected u64"},
        {"i64 min", R"({"name":"a","small":1,"big":2,"id":-9223372036854775808})", true, ""},
        {"i64 over", R"({"name":"a","small":1,"big":2,"id":9223372036854775808})", false, "expected i64"},
        {"string for string only", R"({"name":5,"small":1,"big":2,"id":3})", false, "expected a string"},
        {"not an object", R"("text")", false, "expected an object or an array"},
        {"trailing garbage", R"({"name":"a","small":1,"big":2,"id":3} x)", false, ""},
        {"two values", R"({"name":"a","small":1,"big":2,"id":3}{})", false, ""},
        {"trailing whitespace is fine", "{\"name\":\"a\",\"small\":1,\"big\":2,\"id\":3} \n", true, ""},
        {"byte-order mark", "\xEF\xBB\xBF{\"name\":\"a\",\"small\":1,\"big\":2,\"id\":3}", false, "byte-order mark"},
        {"invalid UTF-8 in a string", "{\"name\":\"\xff\",\"small\":1,\"big\":2,\"id\":3}", false, ""},
        {"comments are not JSON", "{/*c*/\"name\":\"a\",\"small\":1,\"big\":2,\"id\":3}", false, ""},
        {"empty text", "", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            json::read_text<Sample>(c.text);
            EXPECT_TRUE(c.ok) << "read, but should have failed";
        } catch (const json::Error& e) {
            EXPECT_FALSE(c.ok) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.error_part), std::string::npos) << e.what();
        }
    }
}

TEST(JsonRecord, ReadValuesLandInTheirMembers) {
    // Five values in array form: the defaulted count is left out, and the values sit exactly at
    // each type's limit.
    auto s = json::read_text<Sample>(R"(["x",4294967295,18446744073709551615,-9223372036854775808,null])");
    EXPECT_EQ(s.name, "x");
    EXPECT_EQ(s.small, 4294967295u);
    EXPECT_EQ(s.big, 18446744073709551615ull);
    EXPECT_EQ(s.id, std::numeric_limits<std::int64_t>::min());
    EXPECT_FALSE(s.note);
    EXPECT_EQ(s.count, 7u) << "a defaulted field keeps the member's default";
}

TEST(JsonRecord, WritesDeclaredOrderWithNulls) {
    Sample s{"n", 1, 2, -3, std::nullopt, 5};
    // Writing uses object form with every field in declared order, and a none optional becomes
    // null, even though array_form is set.
    EXPECT_EQ(json::compact(json::write(s)), R"({"name":"n","small":1,"big":2,"id":-3,"note":null,"count":5})");
    EXPECT_EQ(json::pretty(json::write(s)),
              "{\n  \"name\": \"n\",\n  \"small\": 1,\n  \"big\": 2,\n  \"id\": -3,\n  \"note\": null,\n  \"count\": 5\n}");
}

// An omitted field is left out while none, so the progress event keeps its
// five keys unless something is unpacked as the archive arrives.
TEST(JsonRecord, AnOmittedFieldIsWrittenOnlyWhenSet) {
    GameProgress p{"g", "downloading", 10, 20, 5, std::nullopt};
    EXPECT_EQ(json::compact(json::write(p)),
              R"({"slug":"g","phase":"downloading","downloaded":10,"total":20,"bytes_per_second":5})");
    // Reading back the written event gives none for unpacked, because the key was left out.
    EXPECT_FALSE(json::read<GameProgress>(json::write(p)).unpacked);
    p.unpacked = 4;
    EXPECT_EQ(json::compact(json::write(p)),
              R"({"slug":"g","phase":"downloading","downloaded":10,"total":20,"bytes_per_second":5,"unpacked":4})");
    EXPECT_EQ(json::read<GameProgress>(json::write(p)).unpacked, 4u);
}

TEST(JsonRecord, NestedRecordsRoundTripAndNameTheFailingField) {
    const std::string text =
        R"({"slug":"g","name":"G","tagline":null,"description":null,"cover_url":null,"hero_url":null,)"
        R"("page_url":null,"age_rating":null,"platforms":["linux"],)"
        R"("build":{"version":"1","download_url":"/a.zip","size":null,"sha256":null,"executable":"g.exe"}})";
    auto g = json::read_text<Game>(text);
    ASSERT_TRUE(g.build);
    EXPECT_EQ(g.build->executable, "g.exe");
    // The compact write reproduces the input byte for byte, so nested key order and null optionals
    // follow the declarations.
    EXPECT_EQ(json::compact(json::write(g)), text);

    try {
        json::read_text<Game>(R"({"slug":"g","name":"G","build":{"version":"1","download_url":"u","size":-1,"executable":"e"}})");
        FAIL() << "a negative size was read";
    } catch (const json::Error& e) {
        // The error names both the failing field and the record that encloses it.
        EXPECT_NE(std::string(e.what()).find("`size`"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("`build`"), std::string::npos) << e.what();
    }
}

// Copying and writing a value recurse once per level: a deeply nested answer
// must be refused while parsing, not overflow the stack afterwards.
TEST(JsonParse, NestingIsBounded) {
    const auto nested = [](std::size_t depth, char open, char close) {
        return std::string(depth, open) + std::string(depth, close);
    };
    // 128 levels are accepted. Below, 128 objects plus an array make 129 levels, which is refused.
    EXPECT_NO_THROW(json::parse(nested(128, '[', ']')));
    std::string objects;
    for (int i = 0; i < 128; ++i) objects += "{\"k\":";
    EXPECT_NO_THROW(json::parse(objects + "1" + std::string(128, '}')));
    EXPECT_THROW(json::parse(objects + "[]" + std::string(128, '}')), json::Error);
    // Deep enough to overflow an 8 MiB stack when copied, in a field that
    // keeps any value and in one that is ignored.
    const std::string deep = nested(200000, '[', ']');
    try {
        // The exact message shows that the nesting limit, not the field's type, refused the value.
        json::read_text<RequiredVersion>(R"({"latest_version":)" + deep + "}");
        ADD_FAILURE() << "accepted";
    } catch (const json::Error& e) {
        EXPECT_STREQ(e.what(), "nesting deeper than 128 levels");
    }
    // Settings ignores the unknown key x, yet its deep value is still refused while parsing.
    EXPECT_THROW(json::read_text<Settings>(R"({"download_limit_mbps":1,"x":)" + deep + "}"), json::Error);
}

// Each text either reads back as `compact` (same keys in the same order) or is
// refused with exactly `error`.
struct ParseCase {
    // Exactly one of compact and error is non-null: compact is the expected output, error the
    // expected message.
    const char* name;
    std::string text;
    const char* compact;
    const char* error;
};

TEST(JsonParse, KeepsKeyOrderAndRefusesExactly) {
    // 129 opening brackets with no closers are refused at the depth limit before the end of input
    // is reached, while 128 unclosed arrays run on to the end-of-input error at column 129.
    const std::string deep_arrays(129, '[');
    std::string deep_objects;
    for (int i = 0; i < 128; ++i) deep_objects += "{\"k\":";
    const ParseCase cases[] = {
        {"keys stay in text order", R"({"b":1,"a":2,"c":{"z":1,"y":2}})", R"({"b":1,"a":2,"c":{"z":1,"y":2}})", nullptr},
        {"same key in sibling objects", R"([{"a":1},{"a":2}])", R"([{"a":1},{"a":2}])", nullptr},
        {"same key in parent and child", R"({"a":{"a":{"a":1}}})", R"({"a":{"a":{"a":1}}})", nullptr},
        {"child's key used by the parent after it", R"({"a":{"b":1},"b":2})", R"({"a":{"b":1},"b":2})", nullptr},
        {"duplicate after a nested object", R"({"a":{"b":1},"a":2})", nullptr, "duplicate field `a`"},
        {"duplicate in a later sibling", R"([{"a":1},{"b":1,"c":2,"b":3}])", nullptr, "duplicate field `b`"},
        {"duplicate deep in arrays and objects", R"({"k":[1,{"k":[{"x":1,"y":2,"x":3}]}]})", nullptr,
         "duplicate field `x`"},
        {"escaped spelling is the same key", R"({"a":1,"\u0061":2})", nullptr, "duplicate field `a`"},
        {"empty key twice", R"({"":1,"":2})", nullptr, "duplicate field ``"},
        {"duplicate seen before the missing colon", R"({"a":1,"a")", nullptr, "duplicate field `a`"},
        {"trailing comma in an object", R"({"a":1,})", nullptr,
         "parse error at line 1, column 8: syntax error while parsing object key - unexpected '}'; expected string "
         "literal"},
        {"trailing comma in an array", "[1,]", nullptr,
         "parse error at line 1, column 4: syntax error while parsing value - unexpected ']'; expected '[', '{', or a "
         "literal"},
        {"second value", "1 2", nullptr,
         "parse error at line 1, column 3: syntax error while parsing value - unexpected number literal; expected end "
         "of input"},
        {"comment", "/*c*/{}", nullptr,
         "parse error at line 1, column 1: syntax error while parsing value - invalid literal; last read: '/'"},
        {"empty text", "", nullptr,
         "parse error at line 1, column 1: syntax error while parsing value - unexpected end of input; expected '[', "
         "'{', or a literal"},
        {"number out of range", R"({"a":1e400})", nullptr, "number overflow parsing '1e400'"},
        {"byte-order mark", "\xEF\xBB\xBF{}", nullptr,
         "expected value at line 1 column 1 (a byte-order mark is not JSON)"},
        {"129 arrays, refused before the text ends", deep_arrays, nullptr, "nesting deeper than 128 levels"},
        {"an array in 128 objects", deep_objects + "[]" + std::string(128, '}'), nullptr,
         "nesting deeper than 128 levels"},
        {"128 unclosed arrays", std::string(128, '['), nullptr,
         "parse error at line 1, column 129: syntax error while parsing value - unexpected end of input; expected "
         "'[', '{', or a literal"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            const Json j = json::parse(c.text);
            // ASSERT_NE leaves the test on the first case that parsed when it should have failed.
            ASSERT_NE(c.compact, nullptr) << "read, but should have failed";
            EXPECT_EQ(json::compact(j), c.compact);
        } catch (const json::Error& e) {
            ASSERT_NE(c.error, nullptr) << e.what();
            EXPECT_STREQ(e.what(), c.error);
        }
    }
}

// Integers that fit stay integers: unsigned when not negative, signed when
// negative; anything else, fractions and exponents included, is floating point.
TEST(JsonParse, NumbersKeepTheirKinds) {
    using V = Json::value_t;
    // -0 stays a signed integer while -0.0 and 1.0 are floats, and one past each 64-bit limit
    // turns into a float instead of failing.
    const Json j = json::parse(
        "[0,-1,-0,18446744073709551615,18446744073709551616,-9223372036854775808,-9223372036854775809,1.0,1e2,-0.0]");
    const V kinds[] = {V::number_unsigned, V::number_integer, V::number_integer, V::number_unsigned,
                       V::number_float,    V::number_integer, V::number_float,   V::number_float,
                       V::number_float,    V::number_float};
    ASSERT_EQ(j.size(), std::size(kinds));
    for (std::size_t i = 0; i < j.size(); ++i) EXPECT_EQ(j[i].type(), kinds[i]) << "element " << i;
    EXPECT_EQ(j[3].get<std::uint64_t>(), 18446744073709551615ull);
    EXPECT_EQ(j[5].get<std::int64_t>(), std::numeric_limits<std::int64_t>::min());
}

// Objects with hundreds of thousands of keys come from damaged files or
// hostile answers; every key must still be checked against every other one.
TEST(JsonParse, LargeObjectsKeepOrderAndRefuseALateDuplicate) {
    constexpr std::size_t n = 200000;
    // A key order unrelated to sorting: position i holds key (i * 7919) mod n.
    const auto key_at = [&](std::size_t i) { return "k" + std::to_string(i * 7919 % n); };
    std::string members;
    for (std::size_t i = 0; i < n; ++i) members += (i ? ",\"" : "\"") + key_at(i) + "\":" + std::to_string(i);

    const Json j = json::parse("{" + members + "}");
    ASSERT_EQ(j.size(), n);
    std::size_t i = 0;
    // The loop stops at the first mismatch, so a broken order reports one failure instead of up to
    // n of them.
    for (auto it = j.begin(); it != j.end(); ++it, ++i) {
        if (it.key() != key_at(i) || it.value() != Json(i)) {
            ADD_FAILURE() << "position " << i << " holds " << it.key() << ": " << it.value().dump();
            break;
        }
    }
    EXPECT_EQ(j.find(key_at(n / 2))->get<std::size_t>(), n / 2);

    // key_at(0) repeats the first member, and key_at(n - 1) repeats the member placed just before
    // the duplicate.
    for (const std::size_t repeated : {std::size_t{0}, n - 1}) {  // the farthest back and the one just before
        const std::string key = key_at(repeated);
        SCOPED_TRACE(key);
        try {
            json::parse("{" + members + ",\"" + key + "\":null}");
            ADD_FAILURE() << "a repeated key was read";
        } catch (const json::Error& e) {
            EXPECT_EQ(std::string(e.what()), "duplicate field `" + key + "`");
        }
    }

    // Many sibling objects with the same key: keys are checked per object.
    std::string records = "[";
    // Each of the n sibling objects uses the key id, so duplicate tracking must restart for every
    // object.
    for (std::size_t r = 0; r < n; ++r) records += (r ? "," : "") + std::string(R"({"id":)") + std::to_string(r) + "}";
    const Json many = json::parse(records + "]");
    ASSERT_EQ(many.size(), n);
    EXPECT_EQ(many[n - 1]["id"], n - 1);
}

TEST(JsonWrite, InvalidUtf8IsAnErrorNotACrash) {
    Json j = Json::object();
    // A string that is not valid UTF-8 makes both writers throw json::Error instead of aborting.
    j["k"] = std::string("\xc3\x28");
    EXPECT_THROW(json::compact(j), json::Error);
    EXPECT_THROW(json::pretty(j), json::Error);
}

TEST(JsonWrite, EmptyContainersStayOnOneLine) {
    Json j = Json::object();
    j["a"] = Json::array();
    j["o"] = Json::object();
    // pretty keeps an empty array or object as [] or {} on its key's line, without inner line
    // breaks.
    EXPECT_EQ(json::pretty(j), "{\n  \"a\": [],\n  \"o\": {}\n}");
}

}  // namespace
}  // namespace orvane
