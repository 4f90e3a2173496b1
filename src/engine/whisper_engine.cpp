// Whisper models, through whisper.cpp (whisper/transcribe_file.hpp holds the
// recognition settings, the fitted window and its guard).

#include <optional>
#include <string>
#include <utility>

#include <whisper.h>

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
        // An English-only (".en") model knows no other language nor the
        // translate task; asked to detect one, whisper.cpp would spend an
        // encoder pass on it and answer noise.
        std::optional<std::string> language = request.language;
        if (!whisper_is_multilingual(ctx_.get())) {
            language = "en";
            extras.translate = false;
        }
        return whisper::recognise(ctx_.get(), static_cast<WhisperState&>(state).get(), samples,
                                  language, extras);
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
