#include "sys/main_thread.hpp"

#include <glib.h>

namespace quedra::sys {

namespace {

gboolean call_once(gpointer data) {
    (*static_cast<std::function<void()>*>(data))();
    return G_SOURCE_REMOVE;
}

void destroy(gpointer data) {
    delete static_cast<std::function<void()>*>(data);
}

}  // namespace

void run_on_main(std::function<void()> fn) {
    GMainContext* ctx = g_main_context_default();
    if (g_main_context_is_owner(ctx)) {
        fn();
        return;
    }
    // What g_main_context_invoke does for a context owned by another thread,
    // also when no thread owns it yet (invoke would then run fn right here,
    // on the wrong thread). Sources of one priority run in the order they
    // were attached, so calls keep their order. Nothing else may queue work
    // for the window thread another way, or answers and events reorder.
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source, call_once, new std::function<void()>(std::move(fn)), destroy);
    g_source_attach(source, ctx);
    g_source_unref(source);
}

}  // namespace quedra::sys
