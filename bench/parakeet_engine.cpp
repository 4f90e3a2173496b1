#include "parakeet_engine.hpp"

#include <cstdio>

#include "sys/text.hpp"
#include "whisper/cpu_backend.hpp"

namespace quedra::bench {

namespace {

void quiet_log(ggml_log_level level, const char* text, void*) {
    if (level == GGML_LOG_LEVEL_WARN || level == GGML_LOG_LEVEL_ERROR) std::fputs(text, stderr);
}

}  // namespace

Result<ParakeetModel> load_parakeet(const std::string& path) {
    if (const Status loaded = whisper::load_cpu_backend(); !loaded)
        return Result<ParakeetModel>::failure(loaded.error());
    parakeet_log_set(quiet_log, nullptr);
    parakeet_context_params params = parakeet_context_default_params();
    params.use_gpu = false;
    ParakeetModel model;
    model.ctx.reset(parakeet_init_from_file_with_params_no_state(path.c_str(), params));
    if (!model.ctx) return Result<ParakeetModel>::failure("cannot load the Parakeet model " + path);
    model.state.reset(parakeet_init_state(model.ctx.get()));
    if (!model.state)
        return Result<ParakeetModel>::failure("cannot make a Parakeet state for " + path);
    return model;
}

Result<std::string> recognise_parakeet(ParakeetModel& model, std::span<const float> samples,
                                       int threads) {
    parakeet_full_params params = parakeet_full_default_params(PARAKEET_SAMPLING_GREEDY);
    params.n_threads = threads;
    if (parakeet_full_with_state(model.ctx.get(), model.state.get(), params, samples.data(),
                                 static_cast<int>(samples.size())) != 0)
        return Result<std::string>::failure("Parakeet failed to recognise the take");
    std::string text;
    const int segments = parakeet_full_n_segments_from_state(model.state.get());
    for (int i = 0; i < segments; ++i) {
        const std::string_view piece =
            sys::trim(parakeet_full_get_segment_text_from_state(model.state.get(), i));
        if (piece.empty()) continue;
        if (!text.empty()) text += ' ';
        text += piece;
    }
    return sys::fold_lines(text);
}

}  // namespace quedra::bench
