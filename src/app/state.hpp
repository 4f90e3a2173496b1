#pragma once

#include <memory>

#include "app/key_sources.hpp"
#include "audio/recorder_slot.hpp"
#include "ptt/listener.hpp"
#include "ptt/ptt_key_cell.hpp"

typedef struct _GtkApplication GtkApplication;

namespace quedra::app {

// The process's shared state, created by run() before anything else and
// alive until the process ends.
struct SharedState {
    audio::RecorderSlot recorder;  // registered first
    ptt::PttKeyCell ptt_key;       // then the push-to-talk key (right Control)
    // The keyboards listened to, set once by the start-up hook before any
    // command runs (the system check reads it).
    std::shared_ptr<const ptt::linux_impl::KeyboardSet> keyboards;
    // The X server's key events, when the session is X11; set by the
    // start-up hook, used on the window thread.
    KeySources key_sources;
};

// What a command handler may reach besides its arguments.
struct Context {
    SharedState* state = nullptr;
    GtkApplication* app = nullptr;  // null in tests that run no shell
    bool automation = false;        // QUEDRA_AUTOMATION=1: driven by WebDriver tests
};

}  // namespace quedra::app
