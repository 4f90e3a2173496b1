#pragma once

typedef struct _GtkApplication GtkApplication;

namespace quedra {

// The native entry: creates the shared state, registers the shell's
// facilities and the command dispatcher, and runs the event loop until the
// tray's quit item ends the process. Returns the process's exit code.
int run();

namespace app {

// Shows, unminimises and focuses the window "main", each failure ignored;
// does nothing when there is no such window. Window thread only.
void show_main_window(GtkApplication* app);

// Hides the window "main" (failures ignored). Window thread only.
void hide_main_window(GtkApplication* app);

// Ends the process with exit code 0, also while the window is hidden.
void quit(GtkApplication* app);

}  // namespace app
}  // namespace quedra
