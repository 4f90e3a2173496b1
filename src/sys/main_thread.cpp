#include "sys/main_thread.hpp"

#include <glib.h>

#include <atomic>

namespace quedra::sys {

namespace {

// A call on its way to the window thread. GLib hands it over under its own
// locks, which ThreadSanitizer cannot see (GLib is not built with it); the
// release and acquire on `sent` show it the hand-over, at the cost of one
// atomic store and load.
struct Call {
    std::function<void()> fn;
    std::atomic<bool> sent{false};
};

gboolean call_once(gpointer data) {
    auto* call = static_cast<Call*>(data);
    (void)call->sent.load(std::memory_order_acquire);
    call->fn();
    return G_SOURCE_REMOVE;
}

void destroy(gpointer data) {
    delete static_cast<Call*>(data);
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
    auto* call = new Call{std::move(fn)};
    call->sent.store(true, std::memory_order_release);
    g_source_set_callback(source, call_once, call, destroy);
    g_source_attach(source, ctx);
    g_source_unref(source);
}

}  // namespace quedra::sys
