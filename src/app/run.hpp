#pragma once

namespace quedra {

// The native entry: creates the shared state, registers the shell's
// facilities and the command dispatcher, and runs the event loop until the
// tray's quit item ends the process. Comes back only when the application
// cannot be created (with its exit code); otherwise the process ends inside
// run, within about a second of leaving the event loop, whatever commands
// still run.
int run();

}  // namespace quedra
