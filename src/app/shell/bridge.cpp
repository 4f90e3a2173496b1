#include "app/shell/bridge.hpp"

#include <webkit2/webkit2.h>

#include <string>

#include "app/shell/bridge_call.hpp"
#include "app/shell/gobject.hpp"
#include "app/shell/scheme.hpp"
#include "quedra_config.hpp"
#include "sys/events.hpp"
#include "sys/main_thread.hpp"

namespace quedra::app::shell {

namespace {

// Runs in the bridge world of the top frame. The page posts
// {quedra:'call', id, name, args: JSON text} to its own window; the relay
// forwards it with page=true only when it came from the top frame itself,
// and posts the reply back to whoever sent the call. Events arrive through
// __quedraEmit and are posted to the page in emission order.
constexpr const char* relay_script = R"JS((() => {
  const native = window.webkit.messageHandlers.quedra;
  window.addEventListener('message', (e) => {
    const m = e.data;
    if (!m || typeof m !== 'object' || m.quedra !== 'call' || !e.source) return;
    const fromPage = e.source === window && e.origin === window.location.origin;
    const target = e.source;
    native.postMessage({
      name: String(m.name),
      args: typeof m.args === 'string' ? m.args : '{}',
      page: fromPage,
    }).then(
      (text) => ({ ok: true, value: JSON.parse(text) }),
      (err) => ({ ok: false, error: String(err && err.message !== undefined ? err.message : err) }),
    ).then((reply) => {
      try { target.postMessage(Object.assign({ quedra: 'reply', id: m.id }, reply), '*'); } catch (_) {}
    });
  });
  window.__quedraEmit = (name, payload) => {
    window.postMessage({ quedra: 'event', event: name, payload: JSON.parse(payload) }, '*');
  };
})();)JS";

struct Bridge {
    Dispatch dispatch;
    WebKitWebView* view = nullptr;  // owned by the window
};
Bridge bridge;

void answer(WebKitScriptMessageReply* reply, JSCContext* js, const Result<nlohmann::json>& a) {
    if (a) {
        GObjectPtr<JSCValue> v(jsc_value_new_string(js, a->dump().c_str()));
        webkit_script_message_reply_return_value(reply, v.get());
    } else {
        webkit_script_message_reply_return_error_message(reply, a.error().c_str());
    }
    webkit_script_message_reply_unref(reply);
}

gboolean on_call(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                 gpointer) {
    BridgeCall call;
    if (char* text = jsc_value_to_json(message, 0)) {
        call = decode_bridge_call(text);
        g_free(text);
    }
    const std::string& name = call.name;
    webkit_script_message_reply_ref(reply);
    auto js = GObjectPtr<JSCContext>::ref(jsc_value_get_context(message));

    const char* uri = bridge.view ? webkit_web_view_get_uri(bridge.view) : nullptr;
    if (!call.from_page || !uri || !is_allowed_page(uri)) {
        answer(reply, js.get(),
               Result<nlohmann::json>::failure("Command " + name + " not allowed by ACL"));
        return TRUE;
    }
    if (!call.error.empty()) {
        answer(reply, js.get(), Result<nlohmann::json>::failure(call.error));
        return TRUE;
    }
    const nlohmann::json& args = call.args;
    JSCContext* js_raw = js.release();
    try {
        bridge.dispatch(name, args, [reply, js_raw](Result<nlohmann::json> a) {
            // Answers hop to the window thread with the same mechanism as
            // events, so both keep their order.
            sys::run_on_main([reply, js_raw, a = std::move(a)] {
                answer(reply, js_raw, a);
                g_object_unref(js_raw);
            });
        });
    } catch (const std::exception& e) {
        // Nothing may cross this C callback; the dispatcher answers its own
        // failures, so this is memory running out before it could.
        g_printerr("quedra: command %s: %s\n", name.c_str(), e.what());
    }
    return TRUE;
}

void deliver_event(const std::string& name, const nlohmann::json& payload) {
    sys::run_on_main([name, text = payload.dump()] {
        if (!bridge.view) return;
        std::string script = "window.__quedraEmit && window.__quedraEmit(" +
                             nlohmann::json(name).dump() + ", " + nlohmann::json(text).dump() +
                             ");";
        webkit_web_view_evaluate_javascript(bridge.view, script.c_str(), -1, bridge_world, nullptr,
                                            nullptr, nullptr, nullptr);
    });
}

}  // namespace

bool is_allowed_page(std::string_view uri) {
    auto under = [&](std::string_view origin) {
        return uri.substr(0, origin.size()) == origin &&
               (uri.size() == origin.size() || uri[origin.size()] == '/');
    };
    if (under(page_origin)) return true;
    return config::use_dev_server && under(config::dev_server_url);
}

void install_bridge(WebKitUserContentManager* ucm, Dispatch dispatch) {
    bridge.dispatch = std::move(dispatch);
    g_signal_connect(ucm, "script-message-with-reply-received::quedra", G_CALLBACK(on_call),
                     nullptr);
    webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "quedra",
                                                                           bridge_world);
    std::string own = std::string(page_origin) + "/*";
    std::string dev = std::string(config::dev_server_url) + "/*";
    const char* allow[] = {own.c_str(), config::use_dev_server ? dev.c_str() : nullptr, nullptr};
    WebKitUserScript* script = webkit_user_script_new_for_world(
        relay_script, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, bridge_world, allow, nullptr);
    webkit_user_content_manager_add_script(ucm, script);
    webkit_user_script_unref(script);
}

void attach_bridge_view(WebKitWebView* view) {
    bridge.view = view;
    g_signal_connect(view, "destroy",
                     G_CALLBACK(+[](GtkWidget*, gpointer) { bridge.view = nullptr; }), nullptr);
    sys::set_event_sink(deliver_event);
}

}  // namespace quedra::app::shell
