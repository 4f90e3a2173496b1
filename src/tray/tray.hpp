#pragma once

#include <span>
#include <string>
#include <string_view>

#include "sys/result.hpp"

typedef struct _GtkApplication GtkApplication;
typedef struct _GtkStatusIcon GtkStatusIcon;

namespace quedra::tray {

inline constexpr const char* tray_id = "quedra-tray";
inline constexpr const char* tray_tooltip = "Quedra — dictado por voz";

// The libraries tried in order for an indicator; when none loads, GTK's
// status icon is used instead.
inline constexpr const char* indicator_libraries[] = {"libayatana-appindicator3.so.1",
                                                      "libappindicator3.so.1"};

struct TrayOptions {
    std::span<const char* const> libraries = indicator_libraries;
    // Where the pictures are written for the indicator, which shows files;
    // empty: a private folder in the user's runtime directory.
    std::string picture_dir;
};

// Builds the tray icon "quedra-tray" with its menu (show, hide, quit),
// showing the idle picture. Window thread, once, from the start-up hook; a
// failure fails start-up.
Status build_tray_icon(GtkApplication* app, const TrayOptions& options = {});

// Shows the picture of state ("recording", "transcribing", anything else
// idle). Window thread. Fails with "tray no encontrado" before the tray
// exists and with "set tray icon: {error}" when the picture cannot be set.
Status set_tray_state(std::string_view state);

// GTK's status icon when no indicator library could be loaded, else null.
// Window thread.
GtkStatusIcon* fallback_status_icon();

// The menu's actions by item id: "show", "hide", "quit"; others do nothing.
void on_tray_menu_item(GtkApplication* app, std::string_view id);

// A primary-button click on the icon: hides the window "main" when it is
// visible, shows it otherwise.
void on_tray_click(GtkApplication* app);

}  // namespace quedra::tray
