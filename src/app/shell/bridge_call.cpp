/*
 * Decodes a posted message in two stages, since args is JSON text inside a JSON string. Each stage
 * measures nesting by a flat scan before the recursive value is built. Whatever cannot be read
 * leaves the defaults of BridgeCall, whose false from_page makes the bridge refuse the call.
 */
#include "app/shell/bridge_call.hpp"

namespace quedra::app::shell {

namespace {

// Whether the JSON text opens more than `limit` arrays or objects inside one
// another (brackets inside strings do not count).
bool nests_deeper_than(std::string_view text, int limit) {
    // One pass without recursion. In "\"[" the escaped quote keeps the string open, so the bracket
    // is not counted. Stray closers can take depth below zero, but the parser rejects such text.
    int depth = 0;
    bool in_string = false, escaped = false;
    for (char c : text) {
        if (in_string) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                in_string = false;
            }
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) return true;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return false;
}

std::string too_deep(const std::string& name) {
    return "invalid args for command `" + name + "`: nested deeper than " +
           std::to_string(max_args_depth) + " levels";
}

}  // namespace

BridgeCall decode_bridge_call(std::string_view message) {
    BridgeCall call;
    if (nests_deeper_than(message, max_args_depth)) {
        // The name is not decoded yet, so this text shows an empty one.
        call.error = too_deep(call.name);
        return call;
    }
    // The false turns exceptions off: bad text gives a discarded value, which is not an object.
    const auto json = nlohmann::json::parse(message, nullptr, false);
    if (!json.is_object()) return call;
    if (auto it = json.find("name"); it != json.end() && it->is_string()) {
        call.name = it->get<std::string>();
    }
    if (auto it = json.find("page"); it != json.end() && it->is_boolean()) {
        call.from_page = it->get<bool>();
    }
    auto it = json.find("args");
    if (it == json.end() || !it->is_string()) return call;
    const auto& text = it->get_ref<const std::string&>();
    // The first scan skipped these brackets because they sat inside a string. 64 levels pass, 65
    // are refused.
    if (nests_deeper_than(text, max_args_depth)) {
        call.error = too_deep(call.name);
        return call;
    }
    auto args = nlohmann::json::parse(text, nullptr, false);
    if (!args.is_discarded()) call.args = std::move(args);
    return call;
}

}  // namespace quedra::app::shell
