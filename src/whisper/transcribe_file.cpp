#include "whisper/transcribe_file.hpp"

#include <malloc.h>

#include <filesystem>
#include <memory>
#include <string_view>

#include "sys/text.hpp"
#include "whisper/cpu_backend.hpp"
#include "whisper/wav.hpp"

namespace quedra::whisper {

namespace {

constexpr std::string_view context_failure = "Failed to create a new whisper context.";
constexpr std::string_view empty_buffer = "Input sample buffer was empty.";

struct StateFree {
    void operator()(whisper_state* state) const {
        whisper_free_state(state);
        return_freed_memory();
    }
};
using State = std::unique_ptr<whisper_state, StateFree>;

bool file_exists(const std::string& path) {
    std::error_code error;
    return std::filesystem::exists(path, error);
}

}  // namespace

void return_freed_memory() {
    ::malloc_trim(0);
}

std::string describe_whisper_error(int code) {
    if (code == -1) return "Failed to calculate the spectrogram for some reason.";
    return "Generic whisper error. Varies depending on the function. Error code: " +
           std::to_string(code);
}

whisper_context_params model_params() {
    whisper_context_params params = whisper_context_default_params();
    params.use_gpu = false;
    params.flash_attn = false;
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
                                       bool translate) {
    whisper_full_params params = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
    params.greedy.best_of = 1;
    params.single_segment = false;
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
    Context ctx(whisper_init_from_file_with_params_no_state(model_path.c_str(), model_params()));
    if (!ctx) {
        return Result<Context>::failure("failed to load model " + model_path + ": " +
                                        std::string(context_failure));
    }
    return ctx;
}

Result<std::string> recognise(whisper_context* ctx, const std::vector<float>& samples,
                              const std::optional<std::string>& language, const Extras& extras) {
    using R = Result<std::string>;
    State state(whisper_init_state(ctx));
    if (!state)
        return R::failure("failed to create whisper state: " + std::string(context_failure));

    const std::string code = recognition_language(language);
    const std::string prompt(sys::trim(extras.initial_prompt));
    whisper_full_params params = recognition_params(code, prompt, extras.translate);
    if (extras.threads > 0) params.n_threads = extras.threads;

    // whisper.cpp answers success for an empty buffer without recognising.
    if (samples.empty())
        return R::failure("whisper inference failed: " + std::string(empty_buffer));
    const int result = whisper_full_with_state(ctx, state.get(), params, samples.data(),
                                               static_cast<int>(samples.size()));
    if (result != 0)
        return R::failure("whisper inference failed: " + describe_whisper_error(result));

    std::string output;
    const int segments = whisper_full_n_segments_from_state(state.get());
    for (int i = 0; i < segments; ++i) {
        const char* text = whisper_full_get_segment_text_from_state(state.get(), i);
        const std::string_view bytes = text ? text : "";
        if (const auto bad = sys::first_invalid_utf8(bytes)) {
            return R::failure("failed to read segment " + std::to_string(i) +
                              ": invalid UTF-8 sequence at byte " + std::to_string(*bad));
        }
        if (!output.empty()) output += ' ';
        output += sys::trim(bytes);
    }
    return std::string(sys::trim(output));
}

Result<std::string> transcribe_file(const std::string& model_path, const std::string& audio_path,
                                    const std::optional<std::string>& language,
                                    const Extras& extras) {
    using R = Result<std::string>;
    if (!file_exists(model_path)) return R::failure("model file not found: " + model_path);
    if (!file_exists(audio_path)) return R::failure("audio file not found: " + audio_path);

    auto samples = read_wav_mono_16k(audio_path);
    if (!samples) return R::failure(samples.error());

    auto ctx = load_model(model_path);
    if (!ctx) return R::failure(ctx.error());
    return recognise(ctx->get(), *samples, language, extras);
}

}  // namespace quedra::whisper
