// Argument decoding: the same rules for every command, one table per type.
#include <gtest/gtest.h>

#include "app/args.hpp"

using nlohmann::json;
using quedra::app::Args;

namespace {

// One row of a decoding table. When error is set, check looks only at the error text and expected
// is not compared.
struct Case {
    const char* name;
    const char* args;      // the call's argument object, as JSON text
    const char* expected;  // decoded value (JSON text), or "" when not given
    const char* error;     // leading part of the error text, or nullptr
};

// An absent value prints as nothing, while an empty string prints as two quote characters, so a
// table can tell them apart. The overloads let each test pass its decoder's optional straight in.
std::string pretty(const std::optional<std::string>& v) {
    return v ? json(*v).dump() : "";
}
std::string pretty(const std::optional<bool>& v) {
    return v ? json(*v).dump() : "";
}
std::string pretty(const std::optional<std::uint32_t>& v) {
    return v ? json(*v).dump() : "";
}

// Decodes one row and compares the outcome. It is a template because each test passes its own
// lambda. A failed ASSERT returns from this function only, so the table's remaining rows still
// run.
template <typename Decode>
void check(const Case& c, Decode decode) {
    // Adds the row's name to failure messages, which would otherwise all point at the same lines
    // here.
    SCOPED_TRACE(c.name);
    json args = json::parse(c.args);
    Args a(args, "cmd");
    std::string got = decode(a);
    if (c.error) {
        ASSERT_TRUE(a.failed());
        // Searching backwards from position 0 can match only at the start, so this tests a prefix.
        // The rest of the message is left open here and pinned down by the test of the full
        // reasons.
        EXPECT_EQ(a.error().rfind(c.error, 0), 0u) << a.error();
    } else {
        ASSERT_FALSE(a.failed()) << a.error();
        EXPECT_EQ(got, c.expected);
    }
}

// These prefixes spell out key k and command cmd, so they fit only rows that use that key and the
// command name passed in check.
constexpr const char* missing_k =
    "invalid args `k` for command `cmd`: command cmd missing required key k";
constexpr const char* invalid_type = "invalid args `k` for command `cmd`: invalid type: ";
constexpr const char* invalid_value = "invalid args `k` for command `cmd`: invalid value: ";

}  // namespace

// For required text a null is a wrong type, not a missing key: the two give different errors. The
// empty string is accepted.
TEST(Args, Text) {
    const Case cases[] = {
        {"string", R"({"k":"hola ñ"})", R"("hola ñ")", nullptr},
        {"empty string", R"({"k":""})", R"("")", nullptr},
        {"absent", R"({})", "", missing_k},
        {"null", R"({"k":null})", "", invalid_type},
        {"number", R"({"k":5})", "", invalid_type},
        {"bool", R"({"k":true})", "", invalid_type},
        {"object", R"({"k":{}})", "", invalid_type},
    };
    for (const auto& c : cases) check(c, [](Args& a) { return json(a.text("k")).dump(); });
}

// Here absent and null both decode to no value without an error; a value of another type still
// fails.
TEST(Args, OptionalText) {
    const Case cases[] = {
        {"string", R"({"k":"x"})", R"("x")", nullptr}, {"absent", R"({})", "", nullptr},
        {"null", R"({"k":null})", "", nullptr},        {"number", R"({"k":1})", "", invalid_type},
        {"array", R"({"k":["x"]})", "", invalid_type},
    };
    for (const auto& c : cases) check(c, [](Args& a) { return pretty(a.optional_text("k")); });
}

// Only JSON booleans count: neither "yes" nor 1 is converted.
TEST(Args, OptionalFlag) {
    const Case cases[] = {
        {"true", R"({"k":true})", "true", nullptr},
        {"false", R"({"k":false})", "false", nullptr},
        {"absent", R"({})", "", nullptr},
        {"null", R"({"k":null})", "", nullptr},
        {"string yes", R"({"k":"yes"})", "", invalid_type},
        {"one", R"({"k":1})", "", invalid_type},
    };
    for (const auto& c : cases) check(c, [](Args& a) { return pretty(a.optional_flag("k")); });
}

// The range is that of 32 unsigned bits: 4294967295 passes and 4294967296 is an invalid value. The
// form of the number matters as well: 5.0 and 1e3 are whole, but JSON parsing makes them floating
// point, so they fail by type and not by value.
TEST(Args, OptionalCount) {
    const Case cases[] = {
        {"zero", R"({"k":0})", "0", nullptr},
        {"largest", R"({"k":4294967295})", "4294967295", nullptr},
        {"absent", R"({})", "", nullptr},
        {"null", R"({"k":null})", "", nullptr},
        {"negative", R"({"k":-1})", "", invalid_value},
        {"above u32", R"({"k":4294967296})", "", invalid_value},
        {"far above u32", R"({"k":18446744073709551615})", "", invalid_value},
        {"decimal point", R"({"k":2.5})", "", invalid_type},
        {"whole with point", R"({"k":5.0})", "", invalid_type},
        {"exponent", R"({"k":1e3})", "", invalid_type},
        {"string", R"({"k":"5"})", "", invalid_type},
        {"bool", R"({"k":true})", "", invalid_type},
    };
    for (const auto& c : cases) check(c, [](Args& a) { return pretty(a.optional_count("k")); });
}

// Same number rules as the optional count, but absent and null are now failures, each with its own
// error.
TEST(Args, Count) {
    const Case cases[] = {
        {"five", R"({"k":5})", "5", nullptr},
        {"absent", R"({})", "", missing_k},
        {"null", R"({"k":null})", "", invalid_type},
        {"negative", R"({"k":-5})", "", invalid_value},
        {"decimal", R"({"k":0.5})", "", invalid_type},
    };
    for (const auto& c : cases) check(c, [](Args& a) { return json(a.count("k")).dump(); });
}

// All three reads fail, yet the error still names a, the first one asked for. The order of the
// calls decides, not the order of keys in the JSON. The returned values are ignored because only
// the error matters here.
TEST(Args, FirstFailureInTableOrderDecides) {
    json args = json::parse(R"({"b": 1, "c": "x"})");
    Args a(args, "notify");
    a.text("a");            // missing: the first failure
    a.text("b");            // wrong type: ignored
    a.optional_count("c");  // wrong type: ignored
    ASSERT_TRUE(a.failed());
    EXPECT_EQ(a.error(),
              "invalid args `a` for command `notify`: command notify missing required key a");
}

// Compares whole messages, where the tables check only their beginning. Each read gets a fresh
// Args, because the first failure sticks and would hide the later ones.
TEST(Args, ReasonsNameWhatWasFoundAndExpected) {
    json args = json::parse(R"({"t": null, "f": "yes", "n": -1, "x": 2.5})");
    Args t(args, "c");
    t.text("t");
    EXPECT_EQ(t.error(), "invalid args `t` for command `c`: invalid type: null, expected a string");
    Args f(args, "c");
    f.optional_flag("f");
    EXPECT_EQ(f.error(),
              "invalid args `f` for command `c`: invalid type: string \"yes\", expected a boolean");
    Args n(args, "c");
    n.optional_count("n");
    EXPECT_EQ(n.error(),
              "invalid args `n` for command `c`: invalid value: integer `-1`, expected u32");
    Args x(args, "c");
    x.count("x");
    EXPECT_EQ(x.error(),
              "invalid args `x` for command `c`: invalid type: floating point `2.5`, expected u32");
}
