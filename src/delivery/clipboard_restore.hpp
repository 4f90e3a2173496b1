#pragma once

// The user's clipboard given back after an automatic delivery: with "copy to
// clipboard" off, a paste or a typewriter run borrows the clipboard and then
// returns the text it held before, instead of leaving it empty.
//
// Only text can be given back: the shell's facility and wl-copy offer one
// plain-text type, so a clipboard that held an image or files (or nothing)
// is emptied afterwards, as without this step.

#include <chrono>
#include <optional>
#include <string>

#include "delivery/clipboard.hpp"

namespace quedra::delivery {

// How long the pasted text stays on the clipboard after the last keystroke
// before the user's own text comes back. The target reads the selection
// when it handles the keystroke, which a busy or slow application (a large
// editor, a remote terminal, a browser tab) may do several hundred
// milliseconds later; giving back earlier would make it paste the old text.
inline constexpr std::chrono::milliseconds give_back_delay{600};

// The clipboard's text before a delivery; nothing when it held no text.
using ClipboardSnapshot = std::optional<std::string>;

// Reads the clipboard's text: wl-paste under Wayland (the shell's facility
// when wl-paste cannot be started), else the shell's facility. Empty text,
// no text type, or a clipboard that cannot be read all count as no text.
ClipboardSnapshot take_clipboard_snapshot();

// Waits give_back_delay, then writes `before` back to the clipboard, or
// empties it when `before` holds no text. Errors are ignored, as in a clear.
void give_back_clipboard(const ClipboardSnapshot& before, const ShellClipboard& shell);

}  // namespace quedra::delivery
