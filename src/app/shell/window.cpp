#include "app/shell/window.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <string>

#include "app/shell/bridge.hpp"
#include "app/shell/gobject.hpp"
#include "app/shell/local_storage.hpp"
#include "app/shell/scheme.hpp"
#include "app/shell/storage_folders.hpp"
#include "quedra_config.hpp"

namespace quedra::app::shell {

namespace {

constexpr const char* label_key = "quedra-window-label";
constexpr const char* view_key = "quedra-web-view";

std::string page_url() {
    if (config::use_dev_server) return std::string(config::dev_server_url) + "/";
    return std::string(page_origin) + "/" + config::page_entry;
}

// The page drives every dictation while the window is hidden (the usual case);
// WebKit would otherwise slow a hidden page's timers to about one tick a
// second.
void keep_timers_at_full_speed(WebKitSettings* settings) {
    WebKitFeatureList* list = webkit_settings_get_all_features();
    for (gsize i = 0; i < webkit_feature_list_get_length(list); ++i) {
        WebKitFeature* f = webkit_feature_list_get(list, i);
        if (g_strcmp0(webkit_feature_get_identifier(f), "HiddenPageDOMTimerThrottling") == 0) {
            webkit_settings_set_feature_enabled(settings, f, FALSE);
        }
    }
    webkit_feature_list_unref(list);
}

// Only the app's own page (and, inside it, frames without a network origin)
// may be shown; links elsewhere are refused.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    std::string_view u = uri ? uri : "";
    bool allowed = is_allowed_page(u) || u.starts_with("about:") || u.starts_with("data:") ||
                   u.starts_with("blob:");
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION || !allowed) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    return FALSE;
}

// A crashed web process would leave a blank window; load the page again.
void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer) {
    webkit_web_view_load_uri(view, page_url().c_str());
}

WebKitWebView* automation_view = nullptr;

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, config::product_name);
    unsigned major = 0, minor = 0, micro = 0;
    sscanf(config::version, "%u.%u.%u", &major, &minor, &micro);
    webkit_application_info_set_version(info, major, minor, micro);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(
        session, "create-web-view",
        G_CALLBACK(+[](WebKitAutomationSession*, gpointer) { return GTK_WIDGET(automation_view); }),
        nullptr);
}

}  // namespace

Result<GtkWindow*> create_main_window(GtkApplication* app, Dispatch dispatch,
                                      const WindowOptions& options) {
    // Local storage holds the user's vocabulary and rules: its folders are
    // the user's alone, like the history. A folder that cannot be made
    // private is said on the console, and the window opens all the same.
    const std::string data_dir = web_data_folder().string();
    const std::string cache_dir = web_cache_folder().string();
    for (const std::string& folder : {data_dir, cache_dir}) {
        if (auto made = make_private_folder(folder); !made) {
            std::fprintf(stderr, "%s\n", made.error().c_str());
        }
    }
    // A data folder that cannot take the storage's writes keeps its database
    // untouched: the view's storage is then in memory only (local_storage.hpp).
    auto storage = check_local_storage(
        data_dir, config::use_dev_server ? config::dev_server_url : page_origin);
    if (!storage.available)
        g_printerr(
            "almacenamiento local no disponible (%s): los ajustes guardados se leen sin "
            "escribirlos\n",
            storage.reason.c_str());
    GObjectPtr<WebKitWebsiteDataManager> data(
        storage.available
            ? webkit_website_data_manager_new("base-data-directory", data_dir.c_str(),
                                              "base-cache-directory", cache_dir.c_str(), nullptr)
            : webkit_website_data_manager_new_ephemeral());
    set_local_storage_state(std::move(storage));
    GObjectPtr<WebKitWebContext> web(webkit_web_context_new_with_website_data_manager(data.get()));
    if (options.automation) {
        webkit_web_context_set_automation_allowed(web.get(), TRUE);
        g_signal_connect(web.get(), "automation-started", G_CALLBACK(on_automation_started),
                         nullptr);
    }
    // One embedded page, never browsed away from: no memory cache or back and
    // forward cache to keep.
    webkit_web_context_set_cache_model(web.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    register_page_scheme(web.get());

    GObjectPtr<WebKitUserContentManager> ucm(webkit_user_content_manager_new());
    install_bridge(ucm.get(), std::move(dispatch));

    GObjectPtr<WebKitSettings> settings(webkit_settings_new());
    keep_timers_at_full_speed(settings.get());
    // A settings form needs no GPU compositing; without it the web process
    // stays about 65 MB smaller at the same start-up time.
    webkit_settings_set_hardware_acceleration_policy(settings.get(),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
#ifdef NDEBUG
    webkit_settings_set_enable_developer_extras(settings.get(), FALSE);
#else
    webkit_settings_set_enable_developer_extras(settings.get(), TRUE);
#endif

    auto* view = WEBKIT_WEB_VIEW(g_object_new(
        WEBKIT_TYPE_WEB_VIEW, "web-context", web.get(), "user-content-manager", ucm.get(),
        "settings", settings.get(), "is-controlled-by-automation", options.automation, nullptr));
    if (!view) return Result<GtkWindow*>::failure("no se pudo crear la vista web");
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated),
                     nullptr);
    attach_bridge_view(view);

    GtkWidget* window = gtk_application_window_new(app);
    g_object_set_data_full(G_OBJECT(window), label_key, g_strdup(config::window_label), g_free);
    g_object_set_data(G_OBJECT(window), view_key, view);
    gtk_window_set_title(GTK_WINDOW(window), config::window_title);
    gtk_window_set_default_size(GTK_WINDOW(window), config::window_width, config::window_height);
    GdkGeometry hints{};
    hints.min_width = config::window_min_width;
    hints.min_height = config::window_min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
    gtk_widget_set_size_request(GTK_WIDGET(view), config::window_min_width,
                                config::window_min_height);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));

    if (options.automation) {
        // Cleared when the view goes, so a late request for a view gets none
        // rather than a freed one.
        automation_view = view;
        g_object_add_weak_pointer(G_OBJECT(view), reinterpret_cast<gpointer*>(&automation_view));
        // WebDriver ends its session by closing the window through the view,
        // which ends the app. WebKit emits "close" while it handles the
        // driver's command and answers the driver afterwards from the main
        // loop: destroying the view here made that answer crash in
        // JavaScriptCore's inspector. So the window is only hidden, and the
        // app quits as soon as this handler returns to the main loop.
        g_signal_connect(view, "close", G_CALLBACK(+[](WebKitWebView* v, gpointer) {
                             gtk_widget_hide(gtk_widget_get_toplevel(GTK_WIDGET(v)));
                             // At once, not after the page's last write: the
                             // driver ends its browser as soon as it has its
                             // answer, and a test reads how the app ended.
                             g_application_quit(g_application_get_default());
                         }),
                         nullptr);
    }

    webkit_web_view_load_uri(view, page_url().c_str());
    gtk_widget_show_all(window);
    return GTK_WINDOW(window);
}

GtkWindow* find_main_window(GtkApplication* app) {
    if (!app) return nullptr;
    for (GList* l = gtk_application_get_windows(app); l; l = l->next) {
        auto* label = static_cast<const char*>(g_object_get_data(G_OBJECT(l->data), label_key));
        if (g_strcmp0(label, config::window_label) == 0) return GTK_WINDOW(l->data);
    }
    return nullptr;
}

WebKitWebView* find_main_view(GtkApplication* app) {
    GtkWindow* w = find_main_window(app);
    return w ? static_cast<WebKitWebView*>(g_object_get_data(G_OBJECT(w), view_key)) : nullptr;
}

void show_main_window(GtkApplication* app) {
    GtkWindow* w = find_main_window(app);
    if (!w) return;
    gtk_widget_show(GTK_WIDGET(w));
    gtk_window_deiconify(w);
    gtk_window_present(w);
}

void hide_main_window(GtkApplication* app) {
    if (GtkWindow* w = find_main_window(app)) gtk_widget_hide(GTK_WIDGET(w));
}

namespace {

// One quit, when the page has written what it keeps unsaved or after a second
// at most (a page that hangs does not keep the app).
struct PendingQuit {
    GApplication* app;
    bool done = false;
    int waiting = 2;  // the script's answer and the time-out
};

void finish_quit(PendingQuit* pending) {
    if (!pending->done) {
        pending->done = true;
        g_application_quit(pending->app);
    }
    if (--pending->waiting == 0) {
        g_application_release(pending->app);
        delete pending;
    }
}

void quit_after_page(GApplication* app, WebKitWebView* view) {
    if (!app) return;
    if (!view) {
        g_application_quit(app);
        return;
    }
    // The page writes its settings once a burst of changes is over; the
    // event makes it write what waits now. Dispatched in the page's own
    // world, its listeners run before the script's answer comes back.
    g_application_hold(app);
    auto* pending = new PendingQuit{app};
    webkit_web_view_evaluate_javascript(
        view, "window.dispatchEvent(new Event('quedra:quit'))", -1, nullptr, nullptr, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
            // The value itself is of no interest.
            if (JSCValue* v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source),
                                                                         result, nullptr)) {
                g_object_unref(v);
            }
            finish_quit(static_cast<PendingQuit*>(data));
        },
        pending);
    g_timeout_add_once(
        1000, +[](gpointer data) { finish_quit(static_cast<PendingQuit*>(data)); }, pending);
}

}  // namespace

void quit(GtkApplication* app) {
    if (app) quit_after_page(G_APPLICATION(app), find_main_view(app));
}

}  // namespace quedra::app::shell
