#pragma once

#include <string>
#include <string_view>

namespace quedra::whisper {

// Whisper models describe sounds that are not speech in brackets or between
// asterisks, as the subtitles they learnt from do: "[Music]", "(Música)",
// "(wind blowing)", "[clap]", "*Musik*", "♪". Dictated text never holds such
// notes, so they go: every square-bracketed or asterisked note and every
// music sign wherever it stands, and a text that is nothing but notes
// (parenthesised ones included) becomes no text. A parenthesis within
// spoken words stays: it may be the speaker's.
std::string without_sound_notes(std::string_view text);

}  // namespace quedra::whisper
