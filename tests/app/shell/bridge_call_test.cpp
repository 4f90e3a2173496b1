/*
 * Checks how a message posted as text is decoded into a call name, a page flag, JSON arguments and
 * an error text. The arguments travel as JSON text inside the JSON message, so there are two
 * layers to parse. In the first test, malformed input on either layer falls back to defaults with
 * an empty error. The second test shows that nesting beyond the limit is reported as an error
 * instead.
 */
#include <gtest/gtest.h>

#include <string>

#include "app/shell/bridge_call.hpp"

using quedra::app::shell::decode_bridge_call;
using nlohmann::json;

namespace {

// Each level is one array inside the previous one, so nested(3) gives "[[[]]]", which is valid
// JSON exactly three levels deep.
std::string nested(int levels) {
    return std::string(levels, '[') + std::string(levels, ']');
}

}  // namespace

TEST(BridgeCall, DecodesWhatTheRelayPosts) {
    struct Row {
        const char* name;
        std::string message;
        std::string call_name;
        bool from_page;
        json args;
    };
    const Row rows[] = {
        {"a call from the page", R"({"name":"history_add","args":"{\"text\":\"hola\"}","page":true})",
         "history_add", true, json{{"text", "hola"}}},
        {"from elsewhere", R"({"name":"notify","args":"{}","page":false})", "notify", false,
         json::object()},
        {"page given as text is not the page", R"({"name":"n","args":"{}","page":"true"})", "n",
         false, json::object()},
        {"a name that is no string", R"({"name":5,"args":"{}","page":true})", "", true,
         json::object()},
        {"unparsable args count as none", R"({"name":"n","args":"{\"a\":","page":true})", "n",
         true, json::object()},
        {"args that are no text count as none", R"({"name":"n","args":{"a":1},"page":true})", "n",
         true, json::object()},
        {"args of another shape reach the decoder", R"({"name":"n","args":"[1,2]","page":true})",
         "n", true, json::array({1, 2})},
        {"a message that is no object", R"(["name","args"])", "", false, json::object()},
        {"no JSON at all", "\xff\xfe", "", false, json::object()},
    };
    // Fields are judged one by one: a numeric name comes out empty while from_page stays true.
    for (const auto& row : rows) {
        const auto call = decode_bridge_call(row.message);
        EXPECT_EQ(call.name, row.call_name) << row.name;
        EXPECT_EQ(call.from_page, row.from_page) << row.name;
        EXPECT_EQ(call.args, row.args) << row.name;
        EXPECT_EQ(call.error, "") << row.name;
    }
}

TEST(BridgeCall, RefusesArgsNestedDeeperThan64Levels) {
    // dump() escapes args into a string, so its brackets add nothing to the depth of the outer
    // message.
    auto message = [](const std::string& args) {
        return json{{"name", "whisper_model_size"}, {"args", args}, {"page", true}}.dump();
    };
    // 64 is the last depth accepted and 65 the first refused.
    EXPECT_EQ(decode_bridge_call(message(nested(64))).error, "");
    EXPECT_EQ(decode_bridge_call(message(nested(65))).error,
              "invalid args for command `whisper_model_size`: nested deeper than 64 levels");
    // A million levels would overflow the stack of whoever copies the value.
    EXPECT_NE(decode_bridge_call(message(nested(1'000'000))).error, "");
    // Brackets inside strings are text, not levels.
    const auto in_text = decode_bridge_call(message(json{{"text", nested(100)}}.dump()));
    EXPECT_EQ(in_text.error, "");
    EXPECT_EQ(in_text.args["text"], nested(100));
    // The message itself is held to the same depth.
    EXPECT_NE(decode_bridge_call("{\"x\":" + nested(100) + "}").error, "");
}
