#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quedra::delivery {

// The key chord that pastes. Terminals take Ctrl+Shift+V (their Ctrl+V is a
// control character); GTK and Qt text fields take Ctrl+V, and LibreOffice
// opens a dialog on Ctrl+Shift+V. Shift+Insert pastes almost everywhere.
enum class PasteChord { automatic, ctrl_v, ctrl_shift_v, shift_insert };

// The page's names: "auto", "ctrl_v", "ctrl_shift_v", "shift_insert".
// Anything else is none.
std::optional<PasteChord> paste_chord_from_name(std::string_view name);

// How the chord appears in result texts ("ctrl_v", ...). Not for automatic.
const char* chord_name(PasteChord chord);

// Whether a window class (or Wayland app id) is a terminal's, compared
// without letter case against a fixed list of known terminals.
bool is_terminal_class(std::string_view window_class);

// The window class of the application that has the keyboard focus, when the
// session can tell: under X11 from the X server (the active window, else the
// focused one); under Wayland from Hyprland (hyprctl) or sway (swaymsg).
// None when no way worked.
std::optional<std::string> focused_window_class(bool wayland);

// The chord to send: the setting itself, or for automatic Ctrl+Shift+V when
// the focused window is a terminal and Ctrl+V otherwise (also when the
// focused window cannot be found out).
PasteChord resolve_chord(PasteChord setting, bool wayland);

}  // namespace quedra::delivery
