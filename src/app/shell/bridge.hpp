#pragma once

#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "sys/result.hpp"

typedef struct _WebKitUserContentManager WebKitUserContentManager;
typedef struct _WebKitWebView WebKitWebView;

namespace quedra::app::shell {

// The isolated script world that holds the relay and the message handler; the
// page's own world never sees window.webkit.
inline constexpr const char* bridge_world = "quedra-bridge";

// Answers one call exactly once, from any thread: the command's JSON value or
// its error text. The bridge hops to the window thread itself.
using Reply = std::function<void(Result<nlohmann::json>)>;

// Runs the command `name` with its arguments (always a JSON object) and
// answers through reply. Called on the window thread; must not throw.
using Dispatch =
    std::function<void(const std::string& name, const nlohmann::json& args, Reply reply)>;

// Registers the message handler and injects the relay (top frame only, the
// app's own origin only) into ucm. Every allowed call goes to dispatch.
void install_bridge(WebKitUserContentManager* ucm, Dispatch dispatch);

// The view that receives events; installs the event sink. Window thread.
void attach_bridge_view(WebKitWebView* view);

// Whether a page at uri may call commands: the embedded page, or the dev
// server in a development build.
bool is_allowed_page(std::string_view uri);

}  // namespace quedra::app::shell
