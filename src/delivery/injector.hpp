#pragma once

// The ways a paste chord reaches the focused application, tried in the
// session's order until one works: under X11 XTEST from our own X
// connection (no program, no rights), under Wayland wtype (the
// virtual-keyboard protocol of wlroots compositors: sway, Hyprland), then
// the desktop's RemoteDesktop portal (GNOME, KDE: a permission dialog once,
// remembered; see remote_desktop.hpp), and ydotool last (its daemon writes to /dev/uinput, which
// needs rights a stock desktop does not give).

#include <string>
#include <vector>

#include "delivery/paste_chord.hpp"

namespace quedra::delivery {

enum class Injector { xtest, wtype, remote_desktop, ydotool };

// "xtest", "wtype", "remote_desktop", "ydotool": in result texts and the
// system check.
const char* injector_name(Injector injector);

// The injectors a session tries, in order: X11 {xtest, ydotool}; Wayland
// {wtype, remote_desktop, ydotool} (XTEST would reach XWayland's windows
// only).
std::vector<Injector> session_injectors(bool wayland);

// How an injector program's standard streams are connected.
enum class InjectorStdio {
    quiet,      // input empty, output and error captured and thrown away
    inherited,  // the application's own streams
};

// Sends one (resolved) chord through `injector` and tells whether it did.
// A program (wtype, ydotool) counts when it exits by itself with code 0; a
// run that lasts more than 10 s is killed and counts as failed, so a hung
// injector cannot hold every later delivery. XTEST counts when the X server
// of $DISPLAY took every key event; modifiers the user still holds (the
// push-to-talk key among them) are let go for the chord and pressed again
// after it, so Ctrl+V does not arrive as Ctrl+Shift+V. The portal counts when
// the desktop took every key of the chord (app_remote_desktop()).
bool send_chord(Injector injector, PasteChord chord, InjectorStdio stdio);

// Whether the X server of $DISPLAY offers XTEST.
bool xtest_available();

// The argument vectors of the programs for a (resolved) chord.
std::vector<std::string> wtype_chord(PasteChord chord);
std::vector<std::string> ydotool_chord(PasteChord chord);

}  // namespace quedra::delivery
