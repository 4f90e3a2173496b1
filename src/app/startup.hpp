#pragma once

#include "app/state.hpp"
#include "sys/result.hpp"

namespace quedra::app {

// The start-up hook: runs once on the window thread after the window "main"
// exists and before any page call is served. Fails as a whole.
Status run_startup_hook(GtkApplication* app, SharedState& state);

}  // namespace quedra::app
