#pragma once

namespace quedra {

// The native entry: creates the shared state, registers the shell's
// facilities and the command dispatcher, and runs the event loop until the
// tray's quit item ends the process. Returns the process's exit code.
int run();

}  // namespace quedra
