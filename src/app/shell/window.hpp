#pragma once

#include "app/pool.hpp"
#include "app/state.hpp"
#include "sys/result.hpp"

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
Result<GtkWindow*> create_main_window(GtkApplication* app, Context ctx, CommandPool& pool,
                                      const WindowOptions& options);

GtkWindow* find_main_window(GtkApplication* app);
WebKitWebView* find_main_view(GtkApplication* app);

}  // namespace quedra::app::shell
