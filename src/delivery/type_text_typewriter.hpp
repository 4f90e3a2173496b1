#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "delivery/clipboard.hpp"
#include "delivery/injector.hpp"
#include "delivery/paste_chord.hpp"
#include "sys/result.hpp"

namespace quedra::delivery {

// How a typewriter failure begins when the focused application never read
// a character: the text is then on the clipboard, whole, for the user to
// paste. The page tells this failure from the others by it.
inline constexpr const char* typewriter_fallback_code = "typewriter:fallback_clipboard";

// Types text one Unicode code point at a time: each goes alone onto the
// clipboard and is pasted by the chord through the first of `injectors`
// that sends it (none given: the session's, session_injectors; a program's
// output on our own console), the same one for every character, with the
// chord chosen once for the whole text (see resolve_chord), at most one every
// delay_ms (70 when not given), measured from the start of each character.
// Afterwards the whole text is left on the clipboard (keep_in_clipboard) or
// the clipboard is given back (clipboard_restore.hpp). Answers
// "typewriter:char_clipboard", or "typewriter:noop_empty" for an empty text
// without touching anything.
//
// The next character must not replace one the application has not read yet,
// or it pastes that one twice and loses the other. Under Wayland wl-copy's
// write already waits until the compositor offers the character. Under X11
// the app serves the selection itself, so after each chord the typewriter
// waits, through `reads`, until a program has read the character; the period
// remains the least time per character. When nothing reads it within
// clipboard_read_limit (clipboard.hpp) the run stops there: the whole text
// goes onto the clipboard, whatever keep_in_clipboard says, and the run fails
// with "typewriter:fallback_clipboard char N ('x'): …", so the user, seeing
// nothing typed, has the text to paste within that limit. Other failures also
// stop at their character: "clipboard char N: …", and "typewriter char N
// ('x'): ydotool falló" (with several injectors, "fallaron xtest, ydotool"),
// after which the user's clipboard is given back
// (unless keep_in_clipboard) with no read waited for, since no chord went
// out. N counts code points from 0.
Result<std::string> type_text_typewriter(const std::string& text,
                                         std::optional<std::uint32_t> delay_ms,
                                         bool keep_in_clipboard, const ShellClipboard& shell,
                                         const ShellClipboardReads& reads,
                                         PasteChord chord = PasteChord::automatic,
                                         std::vector<Injector> injectors = {});

}  // namespace quedra::delivery
