/*
 * Sends one paste chord by the injector the caller names, and supplies the order in which a
 * session tries them. send_chord is the hub: XTEST is driven in-process over a fresh X connection,
 * the portal gets key codes through the shared remote desktop object, and the other two run as
 * programs whose argument vectors are built here. Each route is reduced to a bool, so a caller can
 * move on to the next injector after false. No state is kept here between calls.
 */
#include "delivery/injector.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "delivery/remote_desktop.hpp"
#include "sys/process.hpp"

// Last: Xlib's macros (Status, None, Bool) would rewrite names above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace quedra::delivery {

namespace {

// A program that cannot be started, one that overruns the limit and one that exits with a code
// other than 0 all give the same false. The quiet case changes no stream and so relies on the
// defaults of RunOptions.
bool run_program(const std::vector<std::string>& argv, InjectorStdio stdio) {
    sys::RunOptions options;
    if (stdio == InjectorStdio::inherited) {
        options.spawn.input = sys::Input::inherit;
        options.spawn.output = sys::Output::inherit;
        options.spawn.error = sys::Output::inherit;
    }
    options.limit = std::chrono::seconds(10);
    auto done = sys::run(argv, options);
    return done && !done->timed_out && done->status.success();
}

// The order matters: xtest_chord presses the keys from first to last and releases them backwards,
// so modifiers must come before the key they modify. An unresolved automatic chord is sent as
// Ctrl+V.
std::vector<KeySym> chord_keysyms(PasteChord chord) {
    switch (chord) {
        case PasteChord::ctrl_shift_v:
            return {XK_Control_L, XK_Shift_L, XK_v};
        case PasteChord::shift_insert:
            return {XK_Shift_L, XK_Insert};
        case PasteChord::ctrl_v:
        case PasteChord::automatic:
            break;
    }
    return {XK_Control_L, XK_v};
}

// The modifier keys held down now (XQueryKeymap), by key code.
std::vector<KeyCode> held_modifiers(Display* d) {
    std::vector<KeyCode> held;
    char keys[32] = {};
    XQueryKeymap(d, keys);
    std::unique_ptr<XModifierKeymap, int (*)(XModifierKeymap*)> map(XGetModifierMapping(d),
                                                                    XFreeModifiermap);
    if (!map) return held;
    // The map is 8 rows, one for each modifier, of max_keypermod key codes each, and unused places
    // hold 0. With 4 keys per modifier the loop looks at 32 entries.
    for (int i = 0; i < 8 * map->max_keypermod; ++i) {
        const KeyCode code = map->modifiermap[i];
        // The keymap is a bit field with one bit per key code. Code 37, for example, is bit 5 of
        // byte 4 (37 / 8 = 4, 37 % 8 = 5).
        if (code != 0 && (keys[code / 8] & (1 << (code % 8)))) held.push_back(code);
    }
    return held;
}

using DisplayPtr = std::unique_ptr<Display, int (*)(Display*)>;

// A short-lived connection of our own to the X server of $DISPLAY, so any
// thread may use it; none when there is no display or it lacks XTEST.
DisplayPtr xtest_display() {
    DisplayPtr display(nullptr, XCloseDisplay);
    if (!std::getenv("DISPLAY")) return display;
    display.reset(XOpenDisplay(nullptr));
    int event = 0, error = 0, major = 0, minor = 0;
    // The four output values are required by the call but not used. Resetting closes the
    // connection, so callers need to test only for null.
    if (display && !XTestQueryExtension(display.get(), &event, &error, &major, &minor)) {
        display.reset();
    }
    return display;
}

bool xtest_chord(PasteChord chord) {
    DisplayPtr display = xtest_display();
    if (!display) return false;
    Display* d = display.get();
    std::vector<KeyCode> keys;
    // All key codes are looked up before the first event goes out, so a missing key ends the
    // attempt with nothing half pressed.
    for (KeySym sym : chord_keysyms(chord)) {
        const KeyCode code = XKeysymToKeycode(d, sym);
        if (code == 0) return false;  // the keyboard map has no such key
        keys.push_back(code);
    }
    // Must be read before any fake event, since those change the key state that the server
    // reports.
    const std::vector<KeyCode> held = held_modifiers(d);
    bool sent = true;
    auto key = [&](KeyCode code, bool press) {
        // The call stands before the && so that it runs even after an earlier failure; otherwise a
        // failed press would leave the remaining keys without their release.
        sent = XTestFakeKeyEvent(d, code, press ? True : False, CurrentTime) && sent;
    };
    // With Shift held and Ctrl+V to send, the events are: Shift up, Ctrl down, V down, V up, Ctrl
    // up, Shift down.
    for (KeyCode code : held) key(code, false);
    for (KeyCode code : keys) key(code, true);
    for (auto it = keys.rbegin(); it != keys.rend(); ++it) key(*it, false);
    for (KeyCode code : held) key(code, true);
    // The server has every event once it answers a round trip.
    XSync(d, False);
    return sent;
}

}  // namespace

bool xtest_available() {
    // Opens and closes a connection on each call, so the answer reflects the server at that
    // moment.
    return xtest_display() != nullptr;
}

const char* injector_name(Injector injector) {
    switch (injector) {
        case Injector::xtest:
            return "xtest";
        case Injector::wtype:
            return "wtype";
        case Injector::remote_desktop:
            return "remote_desktop";
        case Injector::ydotool:
            return "ydotool";
    }
    return "ydotool";
}

std::vector<Injector> session_injectors(bool wayland) {
    if (wayland) return {Injector::wtype, Injector::remote_desktop, Injector::ydotool};
    return {Injector::xtest, Injector::ydotool};
}

bool send_chord(Injector injector, PasteChord chord, InjectorStdio stdio) {
    switch (injector) {
        case Injector::xtest:
            return xtest_chord(chord);
        case Injector::wtype:
            return run_program(wtype_chord(chord), stdio);
        case Injector::remote_desktop: {
            auto sent = app_remote_desktop().send_keys(chord_keycodes(chord));
            // Under quiet the portal's reason is dropped and the caller learns only that the chord
            // was not sent.
            if (!sent && stdio == InjectorStdio::inherited)
                std::fprintf(stderr, "quedra: %s\n", sent.error().c_str());
            return sent.ok();
        }
        case Injector::ydotool:
            return run_program(ydotool_chord(chord), stdio);
    }
    return false;
}

// Modifiers pressed (-M) and released (-m) around the key (-k), by XKB name.
std::vector<std::string> wtype_chord(PasteChord chord) {
    // Modifiers are released in the reverse of the order in which they were pressed.
    switch (chord) {
        case PasteChord::ctrl_shift_v:
            return {"wtype", "-M", "ctrl", "-M", "shift", "-k", "v", "-m", "shift", "-m", "ctrl"};
        case PasteChord::shift_insert:
            return {"wtype", "-M", "shift", "-k", "Insert", "-m", "shift"};
        case PasteChord::ctrl_v:
        case PasteChord::automatic:
            break;
    }
    return {"wtype", "-M", "ctrl", "-k", "v", "-m", "ctrl"};
}

// Linux input key codes for ydotool, each pressed (":1") and then released
// (":0") in reverse order: 29 left Ctrl, 42 left Shift, 47 V, 110 Insert.
std::vector<std::string> ydotool_chord(PasteChord chord) {
    switch (chord) {
        case PasteChord::ctrl_shift_v:
            return {"ydotool", "key", "29:1", "42:1", "47:1", "47:0", "42:0", "29:0"};
        case PasteChord::shift_insert:
            return {"ydotool", "key", "42:1", "110:1", "110:0", "42:0"};
        case PasteChord::ctrl_v:
        case PasteChord::automatic:
            break;
    }
    return {"ydotool", "key", "29:1", "47:1", "47:0", "29:0"};
}

}  // namespace quedra::delivery
