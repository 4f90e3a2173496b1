#pragma once

#include "app/shell/bridge.hpp"
#include "sys/result.hpp"

typedef struct _GtkApplication GtkApplication;
typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;

namespace quedra::app::shell {

struct WindowOptions {
    // Set only when QUEDRA_AUTOMATION=1: the web view may be driven through
    // WebDriver.
    bool automation = false;
};

// Creates the window "main" with its web view and starts loading the page.
// The window's label is stored on it so that find_main_window finds it.
// Calls from the page go to dispatch.
Result<GtkWindow*> create_main_window(GtkApplication* app, Dispatch dispatch,
                                      const WindowOptions& options);

GtkWindow* find_main_window(GtkApplication* app);
WebKitWebView* find_main_view(GtkApplication* app);

// Shows, unminimises and focuses the window "main", each failure ignored;
// does nothing when there is no such window. Window thread only.
void show_main_window(GtkApplication* app);

// Hides the window "main" (failures ignored). Window thread only.
void hide_main_window(GtkApplication* app);

// Ends the process with exit code 0, also while the window is hidden, once
// the page has written what it has not saved yet (at most a second later).
void quit(GtkApplication* app);

}  // namespace quedra::app::shell
