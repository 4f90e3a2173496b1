#pragma once

#include <string_view>

#include "app/pool.hpp"
#include "app/state.hpp"

typedef struct _WebKitUserContentManager WebKitUserContentManager;
typedef struct _WebKitWebView WebKitWebView;

namespace quedra::app::shell {

// The isolated script world that holds the relay and the message handler; the
// page's own world never sees window.webkit.
inline constexpr const char* bridge_world = "quedra-bridge";

// Registers the message handler and injects the relay (top frame only, the
// app's own origin only) into ucm. Calls are dispatched with ctx on pool.
void install_bridge(WebKitUserContentManager* ucm, Context ctx, CommandPool& pool);

// The view that receives events; installs the event sink. Window thread.
void attach_bridge_view(WebKitWebView* view);

// Whether a page at uri may call commands: the embedded page, or the dev
// server in a development build.
bool is_allowed_page(std::string_view uri);

}  // namespace quedra::app::shell
