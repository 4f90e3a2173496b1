#pragma once

// Which source push-to-talk's key comes from: the X server's raw key events
// on an X11 session (no rights needed), the desktop's global shortcut (the
// GlobalShortcuts portal) on a Wayland session, the keyboards under
// /dev/input, or a compositor binding running `quedra-desktop --ptt`.

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "ptt/portal_source.hpp"
#include "ptt/xinput_source.hpp"
#include "sys/result.hpp"

namespace quedra::app {

struct SharedState;

// The sources the start-up hook found, alive until the process ends.
struct KeySources {
    std::unique_ptr<ptt::XInputKeySource> xinput;  // X11 sessions only
    std::string xinput_failure;                    // why not, when it is absent
    std::unique_ptr<ptt::PortalKeySource> portal;  // Wayland sessions only
    // The setting "Origen de la tecla" last applied, applied again when the
    // portal answers. Window thread only.
    std::string choice = "auto";
};

// The name of a source as the page and the system check see it: "xinput2",
// "evdev", "portal", "binding" or "none".
std::string key_source_name(ptt::KeySource source);

// Starts the X11 source when the session is X11 (on Wayland the X server,
// XWayland, sees only its own windows' keys), or asks the desktop for its
// global shortcut when it is Wayland, and chooses automatically. Run after
// the keyboards' listeners started. On the window thread.
void start_key_sources(SharedState& state);

// Applies the setting "auto", "xinput2", "evdev", "portal" or "binding" and
// answers the source now active. "auto": XInput2 on X11 (evdev when it does
// not run); on Wayland the desktop's shortcut once bound, else evdev when a
// keyboard is readable, else the compositor binding. A source that does not
// run here fails with why, and the active one stays. On the window thread.
Result<std::string> choose_key_source(SharedState& state, const std::string& choice);

// Arms the push-to-talk key (ptt::linux_impl::update_ptt_key, whose answer it
// gives) and proposes it for the desktop's shortcut while that is not bound
// yet. Any thread.
std::string arm_ptt_key(SharedState& state, const std::string& key_name);

// The active source and the desktop shortcut's state for the page:
// {"source", "choice", "portal": "off" | "binding" | "bound" | "failed",
// "trigger", "failure", "canConfigure"}. On the window thread.
nlohmann::json key_source_status(const SharedState& state);

// "Cambiar atajo": the desktop's settings for the shortcut. Any thread.
Status configure_shortcut(SharedState& state);

}  // namespace quedra::app
