#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "delivery/clipboard.hpp"
#include "delivery/paste_chord.hpp"
#include "sys/result.hpp"

namespace quedra::delivery {

// Types text one Unicode code point at a time: each goes alone onto the
// clipboard and is pasted with ydotool (its output on our own console) by
// the chord, chosen once for the whole text (see resolve_chord), at most one every delay_ms (70
// when not given), measured from the start of each character. Afterwards the whole text is left on
// the clipboard (keep_in_clipboard) or the clipboard is emptied. Answers
// "typewriter:char_clipboard", or "typewriter:noop_empty" for an empty text
// without touching anything. A failure stops at that character, with its
// index counted in code points.
Result<std::string> type_text_typewriter(const std::string& text,
                                         std::optional<std::uint32_t> delay_ms,
                                         bool keep_in_clipboard, const ShellClipboard& shell,
                                         PasteChord chord = PasteChord::automatic);

}  // namespace quedra::delivery
