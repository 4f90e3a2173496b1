#pragma once

#include <string>

#include <vector>

#include "delivery/clipboard.hpp"
#include "delivery/injector.hpp"
#include "delivery/paste_chord.hpp"
#include "sys/result.hpp"

namespace quedra::delivery {

// Puts text on the clipboard and simulates one paste keystroke: the chord
// (for automatic, the one the focused application takes: see
// resolve_chord) through each of `injectors` in turn (none given: the
// session's, session_injectors) until one sends it. Answers
// "paste:<injector>_<chord>" for the first that did ("paste:xtest_ctrl_v"),
// or
// "paste:fallback_no_inject_wayland=true|false" when none did. After a
// successful paste the text stays on the clipboard when keep_in_clipboard;
// otherwise the clipboard is given back (give_back_clipboard) once the
// application has read the text, which under X11 is seen through `reads`:
// the call waits give_back_delay to clipboard_read_limit after the keystroke
// before it gives back. After a fallback the text always stays there, since the user has
// no other copy of it. Fails only when the clipboard write fails (its
// "clipboard: " text), and then runs no injector.
Result<std::string> paste_at_cursor(const std::string& text, bool keep_in_clipboard,
                                    const ShellClipboard& shell, const ShellClipboardReads& reads,
                                    PasteChord chord = PasteChord::automatic,
                                    std::vector<Injector> injectors = {});

}  // namespace quedra::delivery
