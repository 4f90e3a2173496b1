#pragma once

namespace quedra {

// The native entry: creates the shared state, registers the shell's
// facilities and the command dispatcher, and runs the event loop until the
// tray's quit item ends the process. Never comes back: the process ends
// inside run, within about a second of leaving the event loop whatever
// commands still run, and with exit code 1 when no display opens or the
// application cannot be created.
[[noreturn]] void run();

}  // namespace quedra
