#pragma once

// Switches for measuring what each recognition speed-up buys: the release-to-
// text benchmark starts the app with some of them turned off. Users never set
// them; without the variables the app runs as it always does.
//
//   QUEDRA_RECOGNITION_WITHOUT=flash,state,live
//     flash  no flash attention (the model is loaded without it)
//     state  a new recognition state for every recognition, as before the
//            state was kept with the held model
//     live   no recognition while the user speaks: the whole take at release
//   QUEDRA_RECOGNITION_KEPT_WORDS=N|all
//     how many of the last words kept from a take's earlier parts go into
//     the prompt of its next part and of its rest (the accuracy benchmark
//     compares them)
//   QUEDRA_RECOGNITION_TRACE=FILE
//     one line appended to FILE for every recognition: the audio's seconds,
//     the encoder window's frames, the decoding passes (1: no temperature
//     fallback), whether the guard ran it again with the whole window, and
//     its milliseconds.

#include <string_view>

namespace quedra::whisper {

// Whether QUEDRA_RECOGNITION_WITHOUT names `speedup`.
bool without_speedup(std::string_view speedup);

// QUEDRA_RECOGNITION_KEPT_WORDS as a count (all: -1), or `words` without it.
int kept_words_in_prompt(int words);

struct DecodeTrace;

// Appends one line for a recognition to QUEDRA_RECOGNITION_TRACE's file, when
// it is set.
void trace_recognition(double seconds, int audio_ctx, const DecodeTrace& trace, bool again,
                       double milliseconds);

}  // namespace quedra::whisper
