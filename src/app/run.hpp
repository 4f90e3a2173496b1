#pragma once

namespace quedra {

// The native entry. With `--ptt press|release` it hands the key to the
// running instance and ends (exit 0, or 1 when none runs, 2 for any other
// use of --ptt); otherwise it creates the shared state, registers the shell's
// facilities and the command dispatcher, and runs the event loop until the
// tray's quit item ends the process. Never comes back: the process ends
// inside run, within about a second of leaving the event loop whatever
// commands still run, and with exit code 1 when no display opens or the
// application cannot be created.
[[noreturn]] void run(int argc, char** argv);

}  // namespace quedra
