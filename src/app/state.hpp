#pragma once

#include "audio/recorder_slot.hpp"
#include "ptt/ptt_key_cell.hpp"

typedef struct _GtkApplication GtkApplication;

namespace quedra::app {

// The process's shared state, created by run() before anything else and
// alive until the process ends.
struct SharedState {
    audio::RecorderSlot recorder;  // registered first
    ptt::PttKeyCell ptt_key;       // then the push-to-talk key (right Control)
};

// What a command handler may reach besides its arguments.
struct Context {
    SharedState* state = nullptr;
    GtkApplication* app = nullptr;  // null in tests that run no shell
    bool automation = false;        // QUEDRA_AUTOMATION=1: driven by WebDriver tests
};

}  // namespace quedra::app
