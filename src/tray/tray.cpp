#include "tray/tray.hpp"

#include <dlfcn.h>
#include <gtk/gtk.h>

#include <cerrno>
#include <cstring>
#include <iterator>
#include <memory>
#include <optional>
#include <utility>

#include "app/shell/window.hpp"
#include "quedra_config.hpp"
#include "sys/text.hpp"
#include "sys/xdg.hpp"
#include "tray/tray_pictures.hpp"

namespace quedra::tray {

namespace shell = app::shell;

namespace {

struct MenuItem {
    const char* id;
    std::string TrayTexts::*label;
};

// Plain items in this order: no accelerators, no separators.
constexpr MenuItem menu_items[] = {
    {"show", &TrayTexts::show},
    {"hide", &TrayTexts::hide},
    {"quit", &TrayTexts::quit},
};
constexpr std::size_t menu_size = std::size(menu_items);

// The texts the tray has or will be built with; window thread only.
TrayTexts current_texts;

// The part of the indicator library we use, looked up at run time so that
// the app also starts where no such library is installed.
struct AppIndicator;
struct IndicatorApi {
    AppIndicator* (*create)(const char* id, const char* icon_name, int category) = nullptr;
    void (*set_status)(AppIndicator*, int status) = nullptr;
    void (*set_menu)(AppIndicator*, GtkMenu* menu) = nullptr;
    void (*set_icon_full)(AppIndicator*, const char* icon_name, const char* icon_desc) = nullptr;
};
constexpr int category_application_status = 0;
constexpr int status_active = 1;

template <typename Fn>
bool look_up(void* library, const char* name, Fn& fn) {
    fn = reinterpret_cast<Fn>(dlsym(library, name));
    return fn != nullptr;
}

// The first library that loads and has every function; stays loaded for the
// life of the process.
std::optional<IndicatorApi> load_indicator(std::span<const char* const> libraries) {
    for (const char* name : libraries) {
        void* library = dlopen(name, RTLD_NOW | RTLD_LOCAL);
        if (!library) continue;
        IndicatorApi api;
        if (look_up(library, "app_indicator_new", api.create) &&
            look_up(library, "app_indicator_set_status", api.set_status) &&
            look_up(library, "app_indicator_set_menu", api.set_menu) &&
            look_up(library, "app_indicator_set_icon_full", api.set_icon_full)) {
            return api;
        }
        dlclose(library);
    }
    return std::nullopt;
}

// The one tray of the process, built on the window thread and used only there.
// Once built it lives until the process ends; only a half-built one is freed.
struct Tray {
    Tray() = default;
    Tray(const Tray&) = delete;
    Tray& operator=(const Tray&) = delete;
    ~Tray() {
        if (indicator) g_object_unref(indicator);
        if (status_icon) g_object_unref(status_icon);
        if (menu) g_object_unref(menu);
    }

    GtkApplication* app = nullptr;
    GtkWidget* menu = nullptr;         // our reference (sunk)
    GtkWidget* items[menu_size] = {};  // owned by the menu, in menu_items' order
    TrayStatus shown = TrayStatus::idle;
    IndicatorApi api;
    AppIndicator* indicator = nullptr;     // the indicator (a GObject), or
    GtkStatusIcon* status_icon = nullptr;  // GTK's status icon when no library loads
    bool skip_next_release = false;        // the status icon saw a double click
    std::string picture_dir;
    guint registration_check = 0;  // the timer that looks whether the indicator registered
    int rebuilds = 0;              // indicators made again after a lost registration
};
Tray* the_tray = nullptr;

std::string picture_path(const Tray& tray, TrayStatus status) {
    return tray.picture_dir + "/" + tray_id + "-" + std::string(tray_status_name(status)) + ".png";
}

// Borrows the static pixels: no copy, nothing to free but the pixbuf.
GdkPixbuf* picture_pixbuf(TrayStatus status) {
    return gdk_pixbuf_new_from_data(tray_picture(status).data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                    tray_picture_size, tray_picture_size, tray_picture_size * 4,
                                    nullptr, nullptr);
}

Status write_picture_file(const std::string& path, TrayStatus status) {
    GdkPixbuf* pixbuf = picture_pixbuf(status);
    gchar* png = nullptr;
    gsize size = 0;
    GError* error = nullptr;
    bool saved = gdk_pixbuf_save_to_buffer(pixbuf, &png, &size, "png", &error, nullptr) &&
                 g_file_set_contents(path.c_str(), png, static_cast<gssize>(size), &error);
    g_free(png);
    g_object_unref(pixbuf);
    if (saved) return ok_status();
    std::string text = error ? error->message : "error desconocido";
    g_clear_error(&error);
    return failed_status(text);
}

// Without any base directory in the environment, GLib's (which also asks the
// system's user database).
std::string default_picture_dir() {
    auto runtime = sys::runtime_dir();
    std::filesystem::path base =
        runtime ? *runtime : std::filesystem::path(g_get_user_runtime_dir());
    return (base / config::app_id / "tray").string();
}

GtkWidget* build_menu(GtkWidget* (&items)[menu_size]) {
    GtkWidget* menu = gtk_menu_new();
    g_object_ref_sink(menu);
    for (std::size_t i = 0; i < menu_size; ++i) {
        const MenuItem& row = menu_items[i];
        GtkWidget* item = gtk_menu_item_new_with_label((current_texts.*row.label).c_str());
        items[i] = item;
        g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
                             on_tray_menu_item(the_tray ? the_tray->app : nullptr,
                                               static_cast<const MenuItem*>(data)->id);
                         }),
                         const_cast<MenuItem*>(&row));
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    }
    gtk_widget_show_all(menu);
    return menu;
}

// GtkStatusIcon is deprecated in GTK 3 but is the only tray GTK itself offers
// where no indicator library is installed.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

GtkStatusIcon* build_status_icon(GtkWidget* menu) {
    GdkPixbuf* idle = picture_pixbuf(TrayStatus::idle);
    GtkStatusIcon* icon = gtk_status_icon_new_from_pixbuf(idle);
    g_object_unref(idle);
    gtk_status_icon_set_name(icon, tray_id);
    gtk_status_icon_set_tooltip_text(icon, current_texts.tooltip.c_str());
    // Only the secondary button opens the menu.
    g_signal_connect(icon, "popup-menu",
                     G_CALLBACK(+[](GtkStatusIcon*, guint, guint, gpointer menu) {
                         gtk_menu_popup_at_pointer(GTK_MENU(menu), nullptr);
                     }),
                     menu);
    // A primary click acts at its release. The second release of a double
    // click is ignored, so a double click acts like one click.
    g_signal_connect(icon, "button-press-event",
                     G_CALLBACK(+[](GtkStatusIcon*, GdkEventButton* event, gpointer) -> gboolean {
                         if (event->button == 1 && (event->type == GDK_2BUTTON_PRESS ||
                                                    event->type == GDK_3BUTTON_PRESS)) {
                             the_tray->skip_next_release = true;
                         }
                         return FALSE;
                     }),
                     nullptr);
    g_signal_connect(icon, "button-release-event",
                     G_CALLBACK(+[](GtkStatusIcon*, GdkEventButton* event, gpointer) -> gboolean {
                         if (event->type != GDK_BUTTON_RELEASE || event->button != 1) return FALSE;
                         if (std::exchange(the_tray->skip_next_release, false)) return TRUE;
                         on_tray_click(the_tray->app);
                         return TRUE;
                     }),
                     nullptr);
    gtk_status_icon_set_visible(icon, TRUE);
    return icon;
}

void show_on_status_icon(GtkStatusIcon* icon, TrayStatus status) {
    GdkPixbuf* pixbuf = picture_pixbuf(status);
    gtk_status_icon_set_from_pixbuf(icon, pixbuf);
    g_object_unref(pixbuf);
}

void set_status_icon_tooltip(GtkStatusIcon* icon, const std::string& tooltip) {
    gtk_status_icon_set_tooltip_text(icon, tooltip.c_str());
}

#pragma GCC diagnostic pop

// The indicator shows pictures from files. A file that went missing since
// start (a cleaned runtime folder) is written again.
Status show_on_indicator(Tray& tray, TrayStatus status) {
    std::string path = picture_path(tray, status);
    if (!g_file_test(path.c_str(), G_FILE_TEST_IS_REGULAR)) {
        if (g_mkdir_with_parents(tray.picture_dir.c_str(), 0700) != 0) {
            return failed_status(tray.picture_dir + ": " + std::strerror(errno));
        }
        if (auto written = write_picture_file(path, status); !written) return written;
    }
    // The tooltip's text travels as the icon's accessible description: this
    // library has no tooltip of its own.
    tray.api.set_icon_full(tray.indicator, path.c_str(), current_texts.tooltip.c_str());
    tray.shown = status;
    return ok_status();
}

// Makes the indicator with the current picture and tooltip and the tray's
// menu, and shows it.
Status attach_indicator(Tray& tray) {
    std::string path = picture_path(tray, tray.shown);
    tray.indicator = tray.api.create(tray_id, path.c_str(), category_application_status);
    if (!tray.indicator) return failed_status("tray: no se pudo crear el indicador");
    tray.api.set_icon_full(tray.indicator, path.c_str(), current_texts.tooltip.c_str());
    tray.api.set_menu(tray.indicator, GTK_MENU(tray.menu));
    tray.api.set_status(tray.indicator, status_active);
    return ok_status();
}

// Whether the indicator talks to the desktop's tray watcher; true when the
// library cannot say.
bool indicator_connected(const Tray& tray) {
    GObjectClass* type = G_OBJECT_GET_CLASS(tray.indicator);
    if (!g_object_class_find_property(type, "connected")) return true;
    gboolean connected = FALSE;
    g_object_get(tray.indicator, "connected", &connected, nullptr);
    return connected;
}

// The indicator library (Debian 12's) watches the tray watcher's name and
// asks for its own bus connection at the same time. When the watcher's name
// is found first, as on a busy machine at log-in, it talks to the watcher
// without a connection (GLib prints a critical about g_dbus_proxy_new) and
// never tries again: the icon stays missing although a tray is there. A
// few seconds after start the tray checks; when a watcher is on the bus and
// the indicator still has not reached it, the indicator and its menu are
// made again.
constexpr guint registration_check_seconds = 3;
constexpr int max_rebuilds = 3;
constexpr const char* watcher_name = "org.kde.StatusNotifierWatcher";

void check_registration_later(Tray& tray);

void rebuild_indicator(Tray& tray) {
    // Disposing ends its bus presence (object, menu, name watch) even while
    // the library holds a reference of its own to it.
    g_object_run_dispose(G_OBJECT(tray.indicator));
    g_object_unref(tray.indicator);
    tray.indicator = nullptr;
    // The menu's items carry the old menu server's items: a fresh menu.
    // Destroyed, not only released: its hidden popup window holds it too.
    gtk_widget_destroy(tray.menu);
    g_object_unref(tray.menu);
    tray.menu = build_menu(tray.items);
    ++tray.rebuilds;
    if (attach_indicator(tray)) check_registration_later(tray);
}

void on_watcher_owner(GObject* bus, GAsyncResult* result, gpointer data) {
    auto& tray = *static_cast<Tray*>(data);
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, nullptr);
    g_object_unref(bus);
    if (!reply) return;
    gboolean owned = FALSE;
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
    if (owned && tray.indicator && !indicator_connected(tray)) rebuild_indicator(tray);
}

gboolean on_registration_check(gpointer data) {
    auto& tray = *static_cast<Tray*>(data);
    tray.registration_check = 0;
    if (!tray.indicator || indicator_connected(tray)) return G_SOURCE_REMOVE;
    // Made by GApplication at registration: no wait here.
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) return G_SOURCE_REMOVE;
    g_dbus_connection_call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                           "org.freedesktop.DBus", "NameHasOwner",
                           g_variant_new("(s)", watcher_name), G_VARIANT_TYPE("(b)"),
                           G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, on_watcher_owner, &tray);
    return G_SOURCE_REMOVE;
}

void check_registration_later(Tray& tray) {
    if (tray.rebuilds >= max_rebuilds || tray.registration_check) return;
    tray.registration_check =
        g_timeout_add_seconds(registration_check_seconds, on_registration_check, &tray);
}

}  // namespace

Status build_tray_icon(GtkApplication* app, const TrayOptions& options) {
    if (the_tray) return failed_status("tray: ya existe");
    auto tray = std::make_unique<Tray>();
    tray->app = app;
    tray->picture_dir = options.picture_dir.empty() ? default_picture_dir() : options.picture_dir;
    tray->menu = build_menu(tray->items);

    if (auto api = load_indicator(options.libraries)) {
        // Private to the user: the indicator's host reads the files by path.
        if (g_mkdir_with_parents(tray->picture_dir.c_str(), 0700) != 0) {
            return failed_status("tray: " + tray->picture_dir + ": " + std::strerror(errno));
        }
        for (TrayStatus s : {TrayStatus::idle, TrayStatus::recording, TrayStatus::transcribing}) {
            if (auto written = write_picture_file(picture_path(*tray, s), s); !written) {
                return failed_status("tray: " + written.error());
            }
        }
        tray->api = *api;
        if (auto attached = attach_indicator(*tray); !attached) return attached;
    } else {
        tray->status_icon = build_status_icon(tray->menu);
    }
    the_tray = tray.release();  // lives for the process
    if (the_tray->indicator) check_registration_later(*the_tray);
    return ok_status();
}

Status set_tray_state(std::string_view state) {
    TrayStatus status = tray_status_from(state);
    if (!the_tray) return failed_status("tray no encontrado");
    if (the_tray->status_icon) {
        show_on_status_icon(the_tray->status_icon, status);
        return ok_status();
    }
    if (auto shown = show_on_indicator(*the_tray, status); !shown) {
        return failed_status("set tray icon: " + shown.error());
    }
    return ok_status();
}

Status set_tray_texts(const TrayTexts& texts) {
    const std::pair<const char*, const std::string*> fields[] = {
        {"show", &texts.show},
        {"hide", &texts.hide},
        {"quit", &texts.quit},
        {"tooltip", &texts.tooltip},
    };
    for (auto [name, text] : fields) {
        // GTK shows UTF-8 only.
        if (!sys::is_valid_utf8(*text)) {
            return failed_status(std::string("tray: texto no válido: ") + name);
        }
        if (sys::trim(*text).empty()) {
            return failed_status(std::string("tray: texto vacío: ") + name);
        }
    }
    current_texts = texts;
    if (!the_tray) return ok_status();
    for (std::size_t i = 0; i < menu_size; ++i) {
        gtk_menu_item_set_label(GTK_MENU_ITEM(the_tray->items[i]),
                                (current_texts.*menu_items[i].label).c_str());
    }
    if (the_tray->status_icon) {
        set_status_icon_tooltip(the_tray->status_icon, current_texts.tooltip);
        return ok_status();
    }
    // The indicator carries the tooltip with its picture.
    if (auto shown = show_on_indicator(*the_tray, the_tray->shown); !shown) {
        return failed_status("set tray icon: " + shown.error());
    }
    return ok_status();
}

const TrayTexts& tray_texts() {
    return current_texts;
}

GtkWidget* tray_menu() {
    return the_tray ? the_tray->menu : nullptr;
}

GtkStatusIcon* fallback_status_icon() {
    return the_tray ? the_tray->status_icon : nullptr;
}

void on_tray_menu_item(GtkApplication* app, std::string_view id) {
    if (id == "show") {
        shell::show_main_window(app);
    } else if (id == "hide") {
        shell::hide_main_window(app);
    } else if (id == "quit") {
        shell::quit(app);  // with or without a window
    }
}

void on_tray_click(GtkApplication* app) {
    GtkWindow* window = shell::find_main_window(app);
    if (!window) return;
    if (gtk_widget_get_visible(GTK_WIDGET(window))) {
        shell::hide_main_window(app);
    } else {
        shell::show_main_window(app);
    }
}

}  // namespace quedra::tray
