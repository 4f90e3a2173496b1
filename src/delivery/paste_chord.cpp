#include "delivery/paste_chord.hpp"

#include <glib.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>

#include "sys/process.hpp"

// Last: Xlib's macros (Status, None, Bool) would rewrite names above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace quedra::delivery {

namespace {

// Terminal window classes (X11 WM_CLASS class or instance, Wayland app id),
// lower case.
constexpr std::string_view terminal_classes[] = {
    "alacritty",
    "blackbox",
    "com.gexperts.tilix",
    "com.mitchellh.ghostty",
    "com.raggesilver.blackbox",
    "contour",
    "cool-retro-term",
    "deepin-terminal",
    "eterm",
    "foot",
    "footclient",
    "ghostty",
    "gnome-terminal",
    "gnome-terminal-server",
    "guake",
    "io.elementary.terminal",
    "kgx",
    "kitty",
    "konsole",
    "lxterminal",
    "mate-terminal",
    "org.gnome.console",
    "org.gnome.ptyxis",
    "org.gnome.terminal",
    "org.kde.konsole",
    "org.kde.yakuake",
    "org.wezfurlong.wezterm",
    "qterminal",
    "roxterm",
    "rxvt",
    "sakura",
    "st",
    "st-256color",
    "terminator",
    "terminology",
    "termite",
    "tilda",
    "tilix",
    "urxvt",
    "uxterm",
    "wezterm",
    "x-terminal-emulator",
    "xfce4-terminal",
    "xterm",
    "yakuake",
    "zutty",
};

// Asking the desktop must never hold a paste for long.
constexpr std::chrono::milliseconds query_limit{2000};

std::optional<std::string> run_for_output(const std::vector<std::string>& argv) {
    sys::RunOptions options;
    options.spawn.error = sys::Output::discard;
    options.limit = query_limit;
    auto done = sys::run(argv, options);
    if (!done || done->timed_out || !done->status.success()) return std::nullopt;
    std::string out = done->output_text();
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ')) {
        out.pop_back();
    }
    if (out.empty()) return std::nullopt;
    return out;
}

// The class of w or of its nearest ancestor that has one (the input focus
// may sit on a child of the application's top-level window).
std::optional<std::string> class_of(Display* d, Window w) {
    const Window root = DefaultRootWindow(d);
    while (w != None && w != root) {
        XClassHint hint{};
        if (XGetClassHint(d, w, &hint)) {
            std::optional<std::string> cls;
            if (hint.res_class && *hint.res_class) cls = hint.res_class;
            if (hint.res_class) XFree(hint.res_class);
            if (hint.res_name) XFree(hint.res_name);
            if (cls) return cls;
        }
        Window parent = None, root_return = None, *children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(d, w, &root_return, &parent, &children, &count)) return std::nullopt;
        if (children) XFree(children);
        w = parent;
    }
    return std::nullopt;
}

// Under X11 the window manager names the active window on the root window
// (_NET_ACTIVE_WINDOW); without such a window manager the window holding
// the input focus is the one. Read through our own short-lived connection,
// so any thread may ask. (Debian 12's xdotool cannot print a window's
// class, so it is not asked.)
std::optional<std::string> x11_focused_class() {
    if (!std::getenv("DISPLAY")) return std::nullopt;
    std::unique_ptr<Display, int (*)(Display*)> display(XOpenDisplay(nullptr), XCloseDisplay);
    if (!display) return std::nullopt;
    Display* d = display.get();
    Window window = None;
    const Atom active = XInternAtom(d, "_NET_ACTIVE_WINDOW", True);
    if (active != None) {
        Atom type = None;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(d, DefaultRootWindow(d), active, 0, 1, False, XA_WINDOW, &type,
                               &format, &items, &after, &data) == Success &&
            data && items == 1 && format == 32) {
            window = *reinterpret_cast<Window*>(data);
        }
        if (data) XFree(data);
    }
    if (auto cls = class_of(d, window)) return cls;
    int revert = 0;
    Window focus = None;
    XGetInputFocus(d, &focus, &revert);
    if (focus == PointerRoot) return std::nullopt;
    return class_of(d, focus);
}

std::optional<std::string> text_member(const nlohmann::json& j, const char* key) {
    if (!j.is_object()) return std::nullopt;
    auto it = j.find(key);
    if (it == j.end() || !it->is_string() || it->get<std::string>().empty()) return std::nullopt;
    return it->get<std::string>();
}

// The focused node of a sway tree: its app id (Wayland clients) or its X11
// class (XWayland clients).
std::optional<std::string> sway_focused(const nlohmann::json& node) {
    if (!node.is_object()) return std::nullopt;
    if (node.value("focused", false)) {
        if (auto id = text_member(node, "app_id")) return id;
        if (auto props = node.find("window_properties"); props != node.end()) {
            return text_member(*props, "class");
        }
        return std::nullopt;
    }
    for (const char* children : {"nodes", "floating_nodes"}) {
        auto it = node.find(children);
        if (it == node.end() || !it->is_array()) continue;
        for (const auto& child : *it) {
            if (auto found = sway_focused(child)) return found;
        }
    }
    return std::nullopt;
}

std::optional<std::string> wayland_focused_class() {
    try {
        if (std::getenv("HYPRLAND_INSTANCE_SIGNATURE")) {
            if (auto out = run_for_output({"hyprctl", "activewindow", "-j"})) {
                return text_member(nlohmann::json::parse(*out), "class");
            }
        }
        if (std::getenv("SWAYSOCK")) {
            if (auto out = run_for_output({"swaymsg", "-t", "get_tree"})) {
                return sway_focused(nlohmann::json::parse(*out));
            }
        }
    } catch (const nlohmann::json::exception&) {
        // An answer we cannot read tells nothing about the focused window.
    }
    return std::nullopt;
}

}  // namespace

std::optional<PasteChord> paste_chord_from_name(std::string_view name) {
    if (name == "auto") return PasteChord::automatic;
    if (name == "ctrl_v") return PasteChord::ctrl_v;
    if (name == "ctrl_shift_v") return PasteChord::ctrl_shift_v;
    if (name == "shift_insert") return PasteChord::shift_insert;
    return std::nullopt;
}

const char* chord_name(PasteChord chord) {
    switch (chord) {
        case PasteChord::ctrl_shift_v:
            return "ctrl_shift_v";
        case PasteChord::shift_insert:
            return "shift_insert";
        case PasteChord::ctrl_v:
        case PasteChord::automatic:
            break;
    }
    return "ctrl_v";
}

bool is_terminal_class(std::string_view window_class) {
    gchar* lower = g_ascii_strdown(window_class.data(), static_cast<gssize>(window_class.size()));
    const std::string name(lower);
    g_free(lower);
    for (std::string_view terminal : terminal_classes) {
        if (name == terminal) return true;
    }
    return false;
}

std::optional<std::string> focused_window_class(bool wayland) {
    return wayland ? wayland_focused_class() : x11_focused_class();
}

PasteChord resolve_chord(PasteChord setting, bool wayland) {
    if (setting != PasteChord::automatic) return setting;
    auto cls = focused_window_class(wayland);
    return cls && is_terminal_class(*cls) ? PasteChord::ctrl_shift_v : PasteChord::ctrl_v;
}

}  // namespace quedra::delivery
