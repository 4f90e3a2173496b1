#include "app/startup.hpp"

#include <gtk/gtk.h>

#include "app/key_sources.hpp"
#include "app/shell/window.hpp"
#include "audio/recording_file.hpp"
#include "history/history.hpp"
#include "ptt/listener.hpp"
#include "tray/app_icon.hpp"
#include "tray/tray.hpp"

namespace quedra::app {

namespace {

// Step 1: the key's sources: one listener thread per readable keyboard,
// then the X server's raw key events on an X11 session or the desktop's
// global shortcut on a Wayland one (whose choice looks at the keyboards).
// Returns once they run; never fails (without a source the app runs without
// push-to-talk).
Status start_key_listeners(GtkApplication*, SharedState& state) {
    state.keyboards = ptt::linux_impl::spawn_listeners(state.ptt_key);
    start_key_sources(state);
    return ok_status();
}

// Step 2: the tray icon and its menu. A failure here fails start-up.
Status build_tray(GtkApplication* app) {
    tray::use_app_icon_for_windows();
    return tray::build_tray_icon(app);
}

// Step 3: closing the window only hides it.
void attach_close_to_hide(GtkApplication* app) {
    GtkWindow* window = shell::find_main_window(app);
    if (!window) return;  // no window: no close-to-hide, not an error
    g_signal_connect(window, "delete-event", G_CALLBACK(+[](GtkWidget* w, GdkEvent*, gpointer) {
                         gtk_widget_hide(w);
                         return TRUE;  // refuse the close; window and page stay alive
                     }),
                     nullptr);
}

}  // namespace

Status run_startup_hook(GtkApplication* app, SharedState& state) {
    // Takes a crash left behind hold the user's voice; none is in use yet.
    // Those the history keeps for a retry stay.
    audio::remove_leftover_takes(history::keeps_take());
    if (auto s = start_key_listeners(app, state); !s) return s;
    if (auto s = build_tray(app); !s) return s;
    attach_close_to_hide(app);
    return ok_status();
}

}  // namespace quedra::app
