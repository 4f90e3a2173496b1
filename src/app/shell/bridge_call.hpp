#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace quedra::app::shell {

// One call as the relay posts it: {name, args: JSON text, page}, turned into
// what the dispatcher needs. Never throws, whatever the text.
struct BridgeCall {
    std::string name;                                // empty when the call has no string name
    bool from_page = false;                          // true only for a boolean `page` that is true
    nlohmann::json args = nlohmann::json::object();  // an unparsable args text gives {}
    std::string error;                               // non-empty: refuse the call with this text
};

// Arguments nested deeper than this are refused before they are parsed:
// copying or printing a JSON value recurses once per level, and a page could
// send enough levels to overflow the window thread's stack.
inline constexpr int max_args_depth = 64;

// Decodes the JSON text of one posted message (as jsc_value_to_json gives
// it). The message itself must be a flat object; anything deeper than
// max_args_depth, in the message or in its args text, is refused with
// "invalid args for command `{name}`: nested deeper than 64 levels".
BridgeCall decode_bridge_call(std::string_view message);

}  // namespace quedra::app::shell
