// Whisper models, through whisper.cpp (whisper/transcribe_file.hpp holds the
// recognition settings, the fitted window and its guard).

#include <utility>

#include "engine/engine_files.hpp"
#include "whisper/transcribe_file.hpp"

namespace quedra::engine {

namespace {

class WhisperState final : public State {
  public:
    explicit WhisperState(whisper::State state) : state_(std::move(state)) {}
    whisper_state* get() const { return state_.get(); }

  private:
    whisper::State state_;
};

class WhisperModel final : public Model {
  public:
    explicit WhisperModel(whisper::Context ctx) : ctx_(std::move(ctx)) {}

    Engine engine() const override { return Engine::whisper; }

    Result<std::unique_ptr<State>> make_state() override {
        auto state = whisper::make_state(ctx_.get());
        if (!state) return Result<std::unique_ptr<State>>::failure(state.error());
        return std::unique_ptr<State>(std::make_unique<WhisperState>(std::move(*state)));
    }

    Result<std::string> recognise(State& state, const std::vector<float>& samples,
                                  const Request& request) override {
        whisper::Extras extras;
        extras.initial_prompt = request.prompt;
        extras.translate = request.translate;
        extras.threads = request.threads;
        extras.window = request.full_window ? whisper::Window::full : whisper::Window::fitted;
        extras.detected_language = request.detected_language;
        return whisper::recognise(ctx_.get(), static_cast<WhisperState&>(state).get(), samples,
                                  request.language, extras);
    }

    bool reads_whole_takes() const override { return whisper::keeps_whole_window(ctx_.get()); }

  private:
    whisper::Context ctx_;
};

}  // namespace

Result<std::unique_ptr<Model>> load_whisper(const std::string& path) {
    auto ctx = whisper::load_model(path);
    if (!ctx) return Result<std::unique_ptr<Model>>::failure(ctx.error());
    return std::unique_ptr<Model>(std::make_unique<WhisperModel>(std::move(*ctx)));
}

}  // namespace quedra::engine
