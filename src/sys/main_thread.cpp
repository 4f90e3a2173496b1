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
    // g_main_context_invoke only, never g_idle_add beside it: mixing the two
    // reorders answers and events.
    g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, call_once,
                               new std::function<void()>(std::move(fn)), destroy);
}

}  // namespace quedra::sys
