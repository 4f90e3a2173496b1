#include "ptt/binding_source.hpp"

#include "ptt/portal_source.hpp"
#include "sys/events.hpp"

namespace quedra::ptt {

namespace {

// The two actions' shared state, owned by the action map.
struct Binding {
    PttKeyCell* cell = nullptr;
    ShortcutFilter filter;
};

void on_activate(GSimpleAction* action, GVariant*, gpointer data) {
    auto* binding = static_cast<Binding*>(data);
    const bool press = g_strcmp0(g_action_get_name(G_ACTION(action)), "ptt-press") == 0;
    // The held state follows the binding even while another source is
    // active, so that a release is never taken for a press.
    const char* event = binding->filter.on_signal(press);
    if (event && binding->cell->source() == KeySource::binding) sys::emit_event(event, nullptr);
}

}  // namespace

void add_binding_actions(GActionMap* map, PttKeyCell& cell) {
    auto* binding = new Binding{&cell, {}};
    g_object_set_data_full(G_OBJECT(map), "quedra-ptt-binding", binding,
                           [](gpointer data) { delete static_cast<Binding*>(data); });
    for (const char* name : {"ptt-press", "ptt-release"}) {
        GSimpleAction* action = g_simple_action_new(name, nullptr);
        g_signal_connect(action, "activate", G_CALLBACK(on_activate), binding);
        g_action_map_add_action(map, G_ACTION(action));
        g_object_unref(action);
    }
}

}  // namespace quedra::ptt
