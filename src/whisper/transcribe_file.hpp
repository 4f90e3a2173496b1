#pragma once

// In-process recognition of one recording with whisper.cpp.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <whisper.h>

#include "sys/result.hpp"

namespace quedra::whisper {

// How much audio the encoder looks at for one recognition.
enum class Window {
    fitted,  // the audio's length and a margin (fitted_audio_ctx); the full one past that
    full,    // the model's whole window (30 s)
};

// Additions to the fixed recognition settings; the defaults change nothing.
struct Extras {
    std::string initial_prompt;  // used when not empty after trimming
    bool translate = false;      // into English
    int threads = 0;             // recognition threads; 0 keeps the library's default
    Window window = Window::fitted;
    // When set, receives the language the text was recognised in, as
    // whisper.cpp names it ("es"; the one detected when asked for "auto"),
    // or "" when it tells none. Written only on success.
    std::string* detected_language = nullptr;
};

// The encoder window (whisper.cpp's audio_ctx: frames of 20 ms) fitted to
// `samples` samples of 16 kHz audio: their length and at least 0.6 s more,
// rounded up to a multiple of 256 frames (flash attention pads its keys to
// 256 without a mask, and an unaligned window makes the decoder repeat
// itself), never below 512 frames (about 10 s: much smaller windows make
// the decoder loop or never end). 0, the model's whole window, when the
// fitted one would not be smaller than `full_frames`.
int fitted_audio_ctx(std::size_t samples, int full_frames);

// Whether a recognised text says one phrase (one or more words with eight
// letters or digits or more; case and punctuation aside) three times or more
// in a row, or a long one (sixteen letters or more) twice: the decoder
// looping on a window too small for it. A short word said three times ("no,
// no, no") or a short phrase twice ("muy bien, muy bien") is speech.
bool repeats_a_phrase(std::string_view text);

// What whisper.cpp's decoder did on one recognition, as the window-fitted
// recognition's guard needs it.
struct DecodeTrace {
    int passes = 0;           // decoding passes (the first and every temperature fallback)
    int longest = 0;          // the most tokens one pass produced
    int passes_possible = 0;  // the first and every fallback temperature
    int token_limit = 0;      // the tokens a pass may produce
    // Loud audio (the silence rule's frames) after the last time the text
    // reached: speech the decoder never wrote.
    int unwritten_speech_ms = 0;
};

// Whether a fitted-window recognition looks broken: every fallback
// temperature was tried, a pass ended at the token limit, the text repeats
// a phrase, or a second or more of speech follows the end of the text (the
// decoder stopped at a pause). It is then recognised again with the full window.
bool looks_broken(const DecodeTrace& trace, std::string_view text);

// Whether the model always reads the whole window and whole takes: the tiny
// architecture (4 encoder layers of width 384). Over the accuracy
// benchmark's whole corpus its fitted window wrote 0.6 to 3.2 points more
// word errors than whisper.cpp's own whole-window run in four of six
// languages, and recognition at pauses lost as much again, so neither
// speed-up is its default; the larger models keep both.
bool keeps_whole_window(whisper_context* ctx);

// One recognition with the encoder window `audio_ctx` (0: the whole one),
// telling what the decoder did.
using RecognitionRun = std::function<Result<std::string>(int audio_ctx, DecodeTrace& trace)>;

// Runs `once` with the `fitted` window (0: the whole one), and when that
// result looks broken, once more with the whole window, whose answer is then
// the answer.
Result<std::string> recognise_with_guard(int fitted, const RecognitionRun& once);

// The language code for whisper.cpp: the given one trimmed, or "auto" (detect
// it from the audio) when absent, empty or "auto".
std::string recognition_language(const std::optional<std::string>& language);

// The segments' texts joined into one: each trimmed, one space between
// them, except where a segment ends inside a character that the next one
// completes (the model's tokens are bytes, and a character may be split
// across segments); bytes that still do not form UTF-8 are dropped.
std::string join_segment_texts(const std::vector<std::string_view>& segments);

// The recognition settings: whisper.cpp's greedy defaults (its temperature
// fallback included), best-of 1, no printing, the language trimmed ("" and
// "auto" detect it from the audio). With `audio_ctx` (a fitted window) the
// audio fits in one window: one segment, so the decoder never starts a
// second window on what follows the last timestamp. `language` and `prompt`
// must outlive the returned value.
whisper_full_params recognition_params(const std::string& language, const std::string& prompt,
                                       bool translate, int audio_ctx = 0);

// The model loading settings: CPU only, flash attention (the same sums in
// another order, tiled, with less memory: the text does not change), GPU
// device 0, no DTW token timestamps.
whisper_context_params model_params();

// Hands the freed memory back to the system as well: after a few large frees
// glibc's malloc raises its mmap threshold and keeps the next model's or
// state's buffers in its heaps, which a free then leaves resident.
void return_freed_memory();

struct ContextFree {
    void operator()(whisper_context* ctx) const {
        whisper_free(ctx);
        return_freed_memory();
    }
};
using Context = std::unique_ptr<whisper_context, ContextFree>;

struct StateFree {
    void operator()(whisper_state* state) const {
        whisper_free_state(state);
        return_freed_memory();
    }
};
using State = std::unique_ptr<whisper_state, StateFree>;

// A recognition state (its buffers sized for the model's whole window) on
// `ctx`. Fails with "failed to create whisper state: Failed to create a new
// whisper context.".
Result<State> make_state(whisper_context* ctx);

// Loads the model file with model_params(), once the model reader accepts
// it (model_manager/model_file.hpp). Fails with the reader's "modelo no
// válido {path}: {reason}", or "failed to load model {path}: Failed to
// create a new whisper context.".
Result<Context> load_model(const std::string& model_path);

// Recognises the samples (mono 16 kHz floats) on `state`, a state of `ctx`
// that no other recognition uses meanwhile. With a fitted window, a result
// that looks broken (looks_broken) is recognised once more with the full
// window, and that text is the answer. Answers as transcribe_file.
Result<std::string> recognise(whisper_context* ctx, whisper_state* state,
                              const std::vector<float>& samples,
                              const std::optional<std::string>& language,
                              const Extras& extras = {});

// The same on a recognition state of its own, created on `ctx` and freed
// before it returns, so several calls may share one context at the same time.
Result<std::string> recognise(whisper_context* ctx, const std::vector<float>& samples,
                              const std::optional<std::string>& language,
                              const Extras& extras = {});

// Loads the model, reads the WAV file, recognises, and returns the segments'
// texts, each trimmed and joined with one space, the whole trimmed. The model
// and the recognition state are freed on every path. Synchronous and slow:
// run it on a worker for blocking work. Error texts are English and listed
// in transcribe_file.cpp.
Result<std::string> transcribe_file(const std::string& model_path, const std::string& audio_path,
                                    const std::optional<std::string>& language,
                                    const Extras& extras = {});

// whisper.cpp's descriptions of its failures.
std::string describe_whisper_error(int code);

}  // namespace quedra::whisper
