#pragma once

// Which source push-to-talk's key comes from: the X server's raw key events
// on an X11 session (no rights needed), or the keyboards under /dev/input.

#include <memory>
#include <string>

#include "ptt/xinput_source.hpp"
#include "sys/result.hpp"

namespace quedra::app {

struct SharedState;

// The sources the start-up hook found, alive until the process ends.
struct KeySources {
    std::unique_ptr<ptt::XInputKeySource> xinput;  // X11 sessions only
    std::string xinput_failure;                    // why not, when it is absent
};

// The name of a source as the page and the system check see it: "xinput2",
// "evdev" or "none".
std::string key_source_name(ptt::KeySource source);

// Starts the X11 source when the session is X11 (not Wayland, where the X
// server, XWayland, sees only its own windows' keys) and chooses
// automatically. On the window thread.
void start_key_sources(SharedState& state);

// Applies the setting "auto", "xinput2" or "evdev" and answers the source
// now active. "auto": XInput2 when it runs, else evdev. A source that does
// not run here fails with why, and the active one stays. On the window
// thread.
Result<std::string> choose_key_source(SharedState& state, const std::string& choice);

}  // namespace quedra::app
