// Parakeet TDT models, through whisper.cpp's parakeet library. The model
// chooses the language itself and writes punctuation and capitals; it has no
// prompt and no translation, and tells no language. A take longer than the
// encoder's window is read in one pass (parakeet_full_with_state).

#include <parakeet.h>

#include <chrono>
#include <mutex>
#include <string_view>
#include <utility>

#include "engine/engine_files.hpp"
#include "model_manager/model_file.hpp"
#include "whisper/bench_switches.hpp"
#include "whisper/cpu_backend.hpp"
#include "whisper/transcribe_file.hpp"

namespace quedra::engine {

namespace {

struct ParakeetFree {
    void operator()(parakeet_context* ctx) const {
        parakeet_free(ctx);
        whisper::return_freed_memory();
    }
    void operator()(parakeet_state* state) const {
        parakeet_free_state(state);
        whisper::return_freed_memory();
    }
};

class ParakeetState final : public State {
  public:
    explicit ParakeetState(parakeet_state* state) : state_(state) {}
    parakeet_state* get() const { return state_.get(); }

  private:
    std::unique_ptr<parakeet_state, ParakeetFree> state_;
};

class ParakeetModel final : public Model {
  public:
    explicit ParakeetModel(parakeet_context* ctx) : ctx_(ctx) {}

    Engine engine() const override { return Engine::parakeet; }

    Result<std::unique_ptr<State>> make_state() override {
        parakeet_state* state = parakeet_init_state(ctx_.get());
        if (state == nullptr)
            return Result<std::unique_ptr<State>>::failure("failed to create parakeet state");
        return std::unique_ptr<State>(std::make_unique<ParakeetState>(state));
    }

    Result<std::string> recognise(State& state, const std::vector<float>& samples,
                                  const Request& request) override {
        using R = Result<std::string>;
        if (samples.empty()) return R::failure("parakeet inference failed: no audio");
        parakeet_state* s = static_cast<ParakeetState&>(state).get();
        parakeet_full_params params = parakeet_full_default_params(PARAKEET_SAMPLING_GREEDY);
        if (request.threads > 0) params.n_threads = request.threads;
        params.no_context = true;  // every take on its own
        const auto started = std::chrono::steady_clock::now();
        const int code = parakeet_full_with_state(ctx_.get(), s, params, samples.data(),
                                                  static_cast<int>(samples.size()));
        const std::chrono::duration<double, std::milli> took =
            std::chrono::steady_clock::now() - started;
        // One pass over the whole take: no window to fit, no fallback.
        whisper::trace_recognition(static_cast<double>(samples.size()) / 16000.0, 0,
                                   whisper::DecodeTrace{.passes = 1}, false, took.count());
        if (code != 0) return R::failure("parakeet inference failed: code " + std::to_string(code));
        std::vector<std::string_view> segments;
        const int n = parakeet_full_n_segments_from_state(s);
        for (int i = 0; i < n; ++i)
            segments.emplace_back(parakeet_full_get_segment_text_from_state(s, i));
        if (request.detected_language) *request.detected_language = "";
        return whisper::join_segment_texts(segments);
    }

    // Parakeet keeps no text between parts; each part cut at a pause is read
    // on its own, as a take.
    bool reads_whole_takes() const override { return false; }

  private:
    std::unique_ptr<parakeet_context, ParakeetFree> ctx_;
};

}  // namespace

Result<std::unique_ptr<Model>> load_parakeet(const std::string& path) {
    using R = Result<std::unique_ptr<Model>>;
    if (const Status kernels = whisper::load_cpu_backend(); !kernels)
        return R::failure("failed to load model " + path + ": " + kernels.error());
    // The app logs only its own lines, as with whisper.cpp.
    static std::once_flag log_set;
    std::call_once(log_set,
                   [] { parakeet_log_set([](ggml_log_level, const char*, void*) {}, nullptr); });
    // Like whisper.cpp, the library trusts the file it reads.
    if (const Status file = model_manager::check_model_file(path, Engine::parakeet); !file)
        return R::failure(file.error());
    parakeet_context_params params = parakeet_context_default_params();
    params.use_gpu = false;
    parakeet_context* ctx = parakeet_init_from_file_with_params_no_state(path.c_str(), params);
    if (ctx == nullptr)
        return R::failure("failed to load model " + path + ": the parakeet library refused it");
    return std::unique_ptr<Model>(std::make_unique<ParakeetModel>(ctx));
}

}  // namespace quedra::engine
