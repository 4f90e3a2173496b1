#pragma once

// The user's clipboard given back after an automatic delivery: with "copy to
// clipboard" off, a paste or a typewriter run borrows the clipboard and,
// once the target can have read the pasted text, returns the text it held
// before, instead of leaving it empty.
//
// Only text can be given back: the shell's facility and wl-copy offer one
// plain-text type, so a clipboard that held an image or files (or nothing)
// is emptied afterwards, as without this step.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "delivery/clipboard.hpp"

namespace quedra::delivery {

// The least time the pasted text stays on the clipboard after the keystroke
// before the user's own text comes back. The target reads the selection
// when it handles the keystroke, which a busy or slow application (a large
// editor, a remote terminal, a browser tab) may do several hundred
// milliseconds later; giving back earlier would make it paste the old text.
// Under X11 a read is waited for as well (see give_back_clipboard), but it
// cannot replace this delay: a clipboard manager may read every new
// selection at once, so a read alone does not show that the target has it.
inline constexpr std::chrono::milliseconds give_back_delay{600};

// The clipboard's text before a delivery; nothing when it held no text.
using ClipboardSnapshot = std::optional<std::string>;

// Reads the clipboard's text: wl-paste under Wayland (the shell's facility
// when wl-paste cannot be started), else the shell's facility. Empty text,
// no text type, or a clipboard that cannot be read all count as no text.
ClipboardSnapshot take_clipboard_snapshot();

// A paste chord the injector sent while the pasted text was on the
// clipboard: `reads_before` is reads.count() taken just before the injector
// ran, so only reads that follow the chord count.
struct ChordSent {
    const ShellClipboardReads& reads;
    std::uint64_t reads_before;
};

// Waits until the target can no longer need the pasted text, then writes
// `before` back to the clipboard, or empties it when `before` holds no text.
// The wait, from the call: give_back_delay at the least; with `chord`, under
// X11, also until a program has read the text after the chord, but no longer
// than clipboard_read_limit (clipboard.hpp) when nothing reads it. Under
// Wayland wl-copy serves the text and its reads cannot be seen, so there the
// wait is give_back_delay alone, as it is without `chord` (no chord went out,
// or its read was already waited for). Blocks the calling thread, which must
// not be the window thread. Errors are ignored, as in a clear.
void give_back_clipboard(const ClipboardSnapshot& before, const ShellClipboard& shell,
                         std::optional<ChordSent> chord = std::nullopt);

}  // namespace quedra::delivery
