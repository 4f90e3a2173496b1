#pragma once

#include <span>
#include <string>
#include <string_view>

#include "sys/result.hpp"

typedef struct _GtkApplication GtkApplication;
typedef struct _GtkStatusIcon GtkStatusIcon;
typedef struct _GtkWidget GtkWidget;

namespace quedra::tray {

inline constexpr const char* tray_id = "quedra-tray";
inline constexpr const char* tray_tooltip = "Quedra — dictado por voz";

// The libraries tried in order for an indicator; when none loads, GTK's
// status icon is used instead.
inline constexpr const char* indicator_libraries[] = {"libayatana-appindicator3.so.1",
                                                      "libappindicator3.so.1"};

// What the tray says: the menu's three labels and the icon's tooltip. The
// defaults are the system's own Spanish texts, shown until the page sends the
// texts of its interface language.
struct TrayTexts {
    std::string show = "Mostrar ventana";
    std::string hide = "Ocultar al tray";
    std::string quit = "Salir Quedra";
    std::string tooltip = tray_tooltip;

    bool operator==(const TrayTexts&) const = default;
};

struct TrayOptions {
    std::span<const char* const> libraries = indicator_libraries;
    // Where the pictures are written for the indicator, which shows files;
    // empty: a private folder in the user's runtime directory.
    std::string picture_dir;
};

// Builds the tray icon "quedra-tray" with its menu (show, hide, quit),
// showing the idle picture and the current texts (tray_texts()). Window
// thread, once, from the start-up hook; a failure fails start-up.
Status build_tray_icon(GtkApplication* app, const TrayOptions& options = {});

// Shows the picture of state ("recording", "transcribing", anything else
// idle). Window thread. Fails with "tray no encontrado" before the tray
// exists and with "set tray icon: {error}" when the picture cannot be set.
Status set_tray_state(std::string_view state);

// Replaces the tray's texts: the menu's items are relabelled and the tooltip
// changes at once; each item keeps its action. Window thread. Before the
// tray exists the texts are kept for it. Fails, changing nothing, with
// "tray: texto vacío: {name}" for a blank text and "tray: texto no válido:
// {name}" for one that is not UTF-8; with "set tray icon: {error}" when the
// indicator's picture cannot be shown again with the new tooltip (the menu
// has its new labels then).
Status set_tray_texts(const TrayTexts& texts);

// The texts the tray shows, or will be built with. Window thread.
const TrayTexts& tray_texts();

// The tray's menu (its items in the order show, hide, quit), or null before
// the tray exists. Window thread.
GtkWidget* tray_menu();

// GTK's status icon when no indicator library could be loaded, else null.
// Window thread.
GtkStatusIcon* fallback_status_icon();

// The menu's actions by item id: "show", "hide", "quit"; others do nothing.
void on_tray_menu_item(GtkApplication* app, std::string_view id);

// A primary-button click on the icon: hides the window "main" when it is
// visible, shows it otherwise.
void on_tray_click(GtkApplication* app);

}  // namespace quedra::tray
