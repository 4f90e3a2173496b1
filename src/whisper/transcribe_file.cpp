/*
 * Turns a recording into text with whisper.cpp on the CPU. transcribe_file reads the audio, loads
 * the model and calls recognise, which picks an encoder window and runs recognise_once through
 * recognise_with_guard. During a run the decoder's callback fills a DecodeTrace, and looks_broken
 * reads it together with the text to decide whether a fitted window must be given up for the whole
 * one. Results live in the whisper_state, not in the context, so recognitions with separate states
 * can share a model. Failures travel back as Result texts.
 */
#include "whisper/transcribe_file.hpp"

#include <malloc.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string_view>
#include <utility>

#include "model_manager/model_file.hpp"
#include "sys/text.hpp"
#include "whisper/annotations.hpp"
#include "whisper/bench_switches.hpp"
#include "whisper/cpu_backend.hpp"
#include "whisper/level.hpp"
#include "whisper/wav.hpp"

namespace quedra::whisper {

namespace {

constexpr std::string_view context_failure = "Failed to create a new whisper context.";
constexpr std::string_view empty_buffer = "Input sample buffer was empty.";

// The overload with an error code does not throw; a path that cannot be examined counts as
// missing.
bool file_exists(const std::string& path) {
    std::error_code error;
    return std::filesystem::exists(path, error);
}

// Called before every token is chosen, with the pass's tokens so far. Greedy
// best-of 1 decodes with one decoder, so a call without tokens starts a pass.
void trace_decoding(whisper_context*, whisper_state*, const whisper_token_data*, int n_tokens,
                    float*, void* data) {
    auto* trace = static_cast<DecodeTrace*>(data);
    if (n_tokens == 0) ++trace->passes;
    // The token about to be chosen is counted too: a call with 7 tokens so far means the pass
    // reaches 8.
    trace->longest = std::max(trace->longest, n_tokens + 1);
}

// One whisper_full run with the encoder window `audio_ctx` (0: the whole
// window); what the decoder did goes to `trace`.
// The loud audio after the last timestamp the decoder wrote (its time
// tokens count 20 ms each from the window's start), 0 when it wrote none.
int unwritten_speech_ms(whisper_context* ctx, whisper_state* state,
                        const std::vector<float>& samples) {
    const whisper_token first_time = whisper_token_beg(ctx);
    // Starts at -1 because 0 is a real time, the token for the window's very start. Without any
    // time token there is no end of text to measure from.
    int last = -1;
    for (int i = 0; i < whisper_full_n_segments_from_state(state); ++i) {
        for (int j = 0; j < whisper_full_n_tokens_from_state(state, i); ++j) {
            const whisper_token id = whisper_full_get_token_id_from_state(state, i, j);
            if (id >= first_time) last = std::max(last, static_cast<int>(id - first_time));
        }
    }
    if (last < 0) return 0;
    int loud = 0;
    // A time token and a loudness frame both span 20 ms, so the token's offset is also a frame
    // number. Offset 150 is 3 s, and the scan starts at sample 150 * 320 = 48000.
    for (std::size_t at = static_cast<std::size_t>(last) * frame_samples; at < samples.size();
         at += frame_samples) {
        // The last frame may be shorter than the others; when loud it still counts as a full 20
        // ms.
        const std::size_t n = std::min(frame_samples, samples.size() - at);
        if (is_loud_frame(std::span<const float>(samples.data() + at, n))) loud += 20;
    }
    return loud;
}

Result<std::string> recognise_once(whisper_context* ctx, whisper_state* state,
                                   const std::vector<float>& samples, const std::string& code,
                                   const std::string& prompt, const Extras& extras, int audio_ctx,
                                   DecodeTrace& trace) {
    using R = Result<std::string>;
    whisper_full_params params = recognition_params(code, prompt, extras.translate, audio_ctx);
    if (extras.threads > 0) params.n_threads = extras.threads;
    // Half of the text context less a few tokens: a context of 448 gives 220. A pass that reaches
    // this is taken for one that did not end by itself.
    trace.token_limit = whisper_n_text_ctx(ctx) / 2 - 4;
    // Starting at temperature 0.0 with steps of 0.2, the loop adds 0.2, 0.4, 0.6, 0.8 and 1.0,
    // which makes 6 passes. The small tolerance keeps the last step when the float sum lands
    // slightly above 1.0.
    trace.passes_possible = 1;
    if (params.temperature_inc > 0.0f) {
        // whisper.cpp's own list: from the first temperature up to 1.0.
        for (float t = params.temperature + params.temperature_inc; t < 1.0f + 1e-6f;
             t += params.temperature_inc)
            ++trace.passes_possible;
    }
    params.logits_filter_callback = trace_decoding;
    params.logits_filter_callback_user_data = &trace;
    // params holds bare pointers to code, prompt and trace, so all three must stay alive and in
    // place until this returns.
    const int result = whisper_full_with_state(ctx, state, params, samples.data(),
                                               static_cast<int>(samples.size()));
    if (result != 0)
        return R::failure("whisper inference failed: " + describe_whisper_error(result));

    // Only the fitted window's guard reads it.
    if (audio_ctx > 0) trace.unwritten_speech_ms = unwritten_speech_ms(ctx, state, samples);
    // These views point into text owned by the state. They are joined into a string of its own
    // before another run on the state can replace them.
    std::vector<std::string_view> texts;
    const int segments = whisper_full_n_segments_from_state(state);
    for (int i = 0; i < segments; ++i) {
        const char* text = whisper_full_get_segment_text_from_state(state, i);
        texts.emplace_back(text ? text : "");
    }
    const std::string output = join_segment_texts(texts);
    if (extras.detected_language) {
        const int id = whisper_full_lang_id_from_state(state);
        const char* code = id >= 0 ? whisper_lang_str(id) : nullptr;
        *extras.detected_language = code ? code : "";
    }
    return output;
}

}  // namespace

namespace {

// Whether the bytes end inside a character: a lead byte and fewer
// continuation bytes than it announces.
bool ends_inside_a_character(std::string_view bytes) {
    // Walks back from the end over continuation bytes to the lead byte, then compares the length
    // it announces with the bytes present. For a text ending in E2 82, one continuation byte is
    // counted and E2 announces 3, and 3 > 1 + 1, so the character is cut. Four bytes are enough,
    // as no UTF-8 character is longer.
    std::size_t continuations = 0;
    for (auto it = bytes.rbegin(); it != bytes.rend() && continuations < 4; ++it) {
        const auto byte = static_cast<unsigned char>(*it);
        if ((byte & 0xC0) == 0x80) {
            ++continuations;
            continue;
        }
        const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
        return length > continuations + 1;
    }
    // Reached for empty input, or when the last four bytes or the whole input are continuation
    // bytes: no lead byte is there to wait for more.
    return false;
}

}  // namespace

std::string join_segment_texts(const std::vector<std::string_view>& segments) {
    std::string joined;
    for (const auto segment : segments) {
        const std::string_view text = sys::trim(segment);
        if (text.empty()) continue;
        // A space put between the two halves of a split character would break it for good, so the
        // halves are joined directly and become valid UTF-8 again.
        if (!joined.empty() && !ends_inside_a_character(joined)) joined += ' ';
        joined += text;
    }
    // What is still not UTF-8 goes: a replacement sign in the user's text
    // would say nothing they said.
    std::string clean = sys::utf8_lossy(joined);
    // The three bytes are U+FFFD in UTF-8. One that the model itself wrote goes as well, since it
    // cannot be told apart here.
    for (std::size_t at; (at = clean.find("\xEF\xBF\xBD")) != clean.npos;) clean.erase(at, 3);
    // Trimmed again, because erasing a sign at either end can leave a space bare there.
    return std::string(sys::trim(clean));
}

void return_freed_memory() {
    ::malloc_trim(0);
}

int fitted_audio_ctx(std::size_t samples, int full_frames) {
    constexpr std::size_t samples_per_frame = 16000 / 50;
    constexpr std::size_t margin = 30;  // 0.6 s
    constexpr std::size_t step = 256;
    constexpr std::size_t floor = 512;
    // Both divisions round up, so a partly filled frame or step still gets its room. 12 s are
    // 192000 samples, or 600 frames; the margin makes 630, and the next multiple of 256 is 768. 5
    // s give 280 frames, which the floor lifts to 512.
    const std::size_t frames = (samples + samples_per_frame - 1) / samples_per_frame + margin;
    const std::size_t fitted = std::max(floor, (frames + step - 1) / step * step);
    // With a full window of 1500 frames the largest fitted one is 1280, which holds up to 25 s of
    // audio. Beyond that the rounding gives 1536 and the answer is 0. A negative full_frames is
    // taken as 0 and also answers 0.
    return fitted >= static_cast<std::size_t>(std::max(full_frames, 0)) ? 0
                                                                        : static_cast<int>(fitted);
}

namespace {

// The text's words folded for comparison: letters and digits only, ASCII
// letters in lower case; other bytes of UTF-8 (accented letters) kept.
std::vector<std::string> folded_words(std::string_view text) {
    std::vector<std::string> words;
    std::string word;
    auto flush = [&] {
        if (!word.empty()) words.push_back(std::exchange(word, {}));
    };
    for (const char c : text) {
        // The character functions need a value in the range of unsigned char; a plain char above
        // 0x7F may be negative, which is undefined behaviour for them.
        const auto byte = static_cast<unsigned char>(c);
        if (std::isspace(byte)) {
            // White space is what ends a word. Punctuation is skipped without ending one, so
            // "don't" becomes "dont", and a dash between spaces adds no word.
            flush();
        } else if (byte >= 0x80 || std::isalnum(byte)) {
            word += static_cast<char>(std::tolower(byte));
        }
    }
    flush();
    return words;
}

}  // namespace

bool repeats_a_phrase(std::string_view text) {
    // How many times in a row a phrase of at least so many letters counts.
    constexpr struct { std::size_t times, least_letters; } rules[] = {{3, 8}, {2, 16}};
    const std::vector<std::string> words = folded_words(text);
    const std::size_t n = words.size();
    for (const auto& rule : rules) {
        // Tries every phrase length whose copies still fit in the text, at every starting word.
        // For six words and the rule of three, that is lengths 1 and 2.
        for (std::size_t length = 1; rule.times * length <= n; ++length) {
            for (std::size_t start = 0; start + rule.times * length <= n; ++start) {
                // Counts bytes of the folded words, so an accented letter of two bytes counts
                // twice.
                std::size_t letters = 0;
                for (std::size_t i = 0; i < length; ++i) letters += words[start + i].size();
                if (letters < rule.least_letters) continue;
                bool same = true;
                // Comparing each word with the one a phrase length later covers all the copies in
                // one pass. In "thank you thank you thank you" the phrase has 8 letters, and 4
                // comparisons, words 0 to 3 against 2 to 5, prove three copies.
                for (std::size_t i = 0; same && i < (rule.times - 1) * length; ++i)
                    same = words[start + length + i] == words[start + i];
                if (same) return true;
            }
        }
    }
    return false;
}

bool looks_broken(const DecodeTrace& trace, std::string_view text) {
    // Equals 50 loud frames of 20 ms. They need not be adjacent, as unwritten_speech_ms adds them
    // up over the rest of the audio.
    constexpr int unwritten_speech_limit_ms = 1000;
    return trace.passes >= trace.passes_possible || trace.longest >= trace.token_limit ||
           trace.unwritten_speech_ms >= unwritten_speech_limit_ms || repeats_a_phrase(text);
}

Result<std::string> recognise_with_guard(int fitted, const RecognitionRun& once) {
    DecodeTrace trace;
    auto text = once(fitted, trace);
    // A failed run is returned as it is, and a run with the whole window is not judged, as there
    // is no larger window to try.
    if (fitted > 0 && text && looks_broken(trace, *text)) {
        // A fresh trace, because the callback adds to the counts it finds, and the first run's
        // passes would be mixed into the second's.
        DecodeTrace again;
        return once(0, again);
    }
    return text;
}

std::string describe_whisper_error(int code) {
    if (code == -1) return "Failed to calculate the spectrogram for some reason.";
    return "Generic whisper error. Varies depending on the function. Error code: " +
           std::to_string(code);
}

whisper_context_params model_params() {
    whisper_context_params params = whisper_context_default_params();
    params.use_gpu = false;
    params.flash_attn = !without_speedup("flash");
    params.gpu_device = 0;
    params.dtw_token_timestamps = false;
    return params;
}

std::string recognition_language(const std::optional<std::string>& language) {
    if (!language) return "auto";
    const std::string_view trimmed = sys::trim(*language);
    return trimmed.empty() ? "auto" : std::string(trimmed);
}

whisper_full_params recognition_params(const std::string& language, const std::string& prompt,
                                       bool translate, int audio_ctx) {
    whisper_full_params params = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
    params.greedy.best_of = 1;
    params.audio_ctx = audio_ctx;
    params.single_segment = audio_ctx > 0;
    params.print_special = false;
    params.print_progress = false;
    params.print_realtime = false;
    params.print_timestamps = false;
    params.translate = translate;
    params.language = language.c_str();
    params.initial_prompt = prompt.empty() ? nullptr : prompt.c_str();
    return params;
}

Result<Context> load_model(const std::string& model_path) {
    // Also silences whisper.cpp's and ggml's log: the app logs only its own lines.
    if (const Status kernels = load_cpu_backend(); !kernels)
        return Result<Context>::failure("failed to load model " + model_path + ": " +
                                        kernels.error());
    // whisper.cpp trusts the file: a damaged one can end the process.
    if (const Status file = model_manager::check_model_file(model_path); !file)
        return Result<Context>::failure(file.error());
    // Loaded without a state, so the context holds the model alone and each recognition brings its
    // own state. The kernels must be loaded by now, as whisper.cpp computes with them.
    Context ctx(whisper_init_from_file_with_params_no_state(model_path.c_str(), model_params()));
    if (!ctx) {
        return Result<Context>::failure("failed to load model " + model_path + ": " +
                                        std::string(context_failure));
    }
    return ctx;
}

Result<State> make_state(whisper_context* ctx) {
    State state(whisper_init_state(ctx));
    if (!state)
        return Result<State>::failure("failed to create whisper state: " +
                                      std::string(context_failure));
    return state;
}

bool keeps_whole_window(whisper_context* ctx) {
    return whisper_model_n_audio_layer(ctx) == 4 && whisper_model_n_audio_state(ctx) == 384;
}

Result<std::string> recognise(whisper_context* ctx, whisper_state* state,
                              const std::vector<float>& samples,
                              const std::optional<std::string>& language, const Extras& extras) {
    // whisper.cpp answers success for an empty buffer without recognising.
    if (samples.empty())
        return Result<std::string>::failure("whisper inference failed: " +
                                            std::string(empty_buffer));
    // These two strings back the pointers in the recognition settings, so they are kept here,
    // where they outlive both possible runs.
    const std::string code = recognition_language(language);
    const std::string prompt(sys::trim(extras.initial_prompt));
    const int fitted = extras.window == Window::fitted && !keeps_whole_window(ctx)
                           ? fitted_audio_ctx(samples.size(), whisper_n_audio_ctx(ctx))
                           : 0;
    const auto started = std::chrono::steady_clock::now();
    // last and window keep what the latest run did. The guard's own traces end with it, but the
    // trace line below still needs the figures.
    DecodeTrace last;
    int window = fitted;
    auto text = recognise_with_guard(fitted, [&](int audio_ctx, DecodeTrace& trace) {
        auto once = recognise_once(ctx, state, samples, code, prompt, extras, audio_ctx, trace);
        last = trace;
        window = audio_ctx;
        return once;
    });
    const std::chrono::duration<double, std::milli> took =
        std::chrono::steady_clock::now() - started;
    // A window other than the fitted one means that the guard ran again with the whole window. A
    // window of 0 is reported as the model's real frame count.
    trace_recognition(static_cast<double>(samples.size()) / 16000.0,
                      window > 0 ? window : whisper_n_audio_ctx(ctx), last, window != fitted,
                      took.count());
    if (!text) return text;
    // Applied after the guard, so looks_broken judged the text as the decoder wrote it.
    return without_sound_notes(*text);
}

Result<std::string> recognise(whisper_context* ctx, const std::vector<float>& samples,
                              const std::optional<std::string>& language, const Extras& extras) {
    auto state = make_state(ctx);
    if (!state) return Result<std::string>::failure(state.error());
    return recognise(ctx, state->get(), samples, language, extras);
}

Result<std::string> transcribe_file(const std::string& model_path, const std::string& audio_path,
                                    const std::optional<std::string>& language,
                                    const Extras& extras) {
    using R = Result<std::string>;
    if (!file_exists(model_path)) return R::failure("model file not found: " + model_path);
    if (!file_exists(audio_path)) return R::failure("audio file not found: " + audio_path);

    // The audio is read before the model is loaded, so an unreadable recording fails without the
    // cost of a load.
    auto samples = read_wav_mono_16k(audio_path);
    if (!samples) return R::failure(samples.error());

    auto ctx = load_model(model_path);
    if (!ctx) return R::failure(ctx.error());
    // recognise creates and frees its state inside this call, while ctx is still alive; a state
    // must not outlive its context.
    return recognise(ctx->get(), *samples, language, extras);
}

}  // namespace quedra::whisper
