#pragma once

// The recognition engines behind one interface. A loaded model file of an
// engine recognises takes, each on a recognition state of its own (the
// engine's buffers for one recognition), so the held model, the preload,
// recognition at pauses and the whole take share one path whatever the
// engine. One file per engine: whisper_engine.cpp (whisper.cpp's Whisper
// models), parakeet_engine.cpp (whisper.cpp's parakeet library); a third
// engine is one more file and a case in load().

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "model_manager/model_manager.hpp"
#include "sys/result.hpp"

namespace quedra::engine {

using model_manager::Engine;

// What one recognition is asked for. The defaults change nothing.
struct Request {
    // ISO 639-1 code; absent, empty or "auto": the model chooses (Parakeet
    // always chooses it).
    std::optional<std::string> language{};
    // Words the take is likely to hold, and the text before it (Whisper
    // only; used when not empty after trimming).
    std::string prompt{};
    bool translate = false;    // into English (Whisper only)
    int threads = 0;           // recognition threads; 0: the engine's default
    bool full_window = false;  // Whisper: the whole 30 s window, not one fitted to the take
    // When set, receives the language the text was recognised in, or "" when
    // the engine tells none. Written only on success.
    std::string* detected_language = nullptr;
};

// One recognition's buffers, made by the model it belongs to.
class State {
  public:
    virtual ~State() = default;
};

class Model {
  public:
    virtual ~Model() = default;
    virtual Engine engine() const = 0;
    // A recognition state, sized for the model's whole window.
    virtual Result<std::unique_ptr<State>> make_state() = 0;
    // Recognises the samples (mono 16 kHz floats in [-1, 1]) on `state`, a
    // state of this model that no other recognition uses meanwhile, and
    // answers the text, trimmed (it may hold several lines).
    virtual Result<std::string> recognise(State& state, const std::vector<float>& samples,
                                          const Request& request) = 0;
    // Whether the model recognises whole takes only, never parts cut at the
    // take's pauses while it is recorded.
    virtual bool reads_whole_takes() const = 0;
};

// Loads the model file at `path` for `engine`, once that engine's model
// reader accepts it (model_manager/model_file.hpp), with the CPU kernels
// loaded first. Fails with the reader's "modelo no válido {path}: {reason}"
// (a file of the other engine says so), or the engine's own load failure.
Result<std::unique_ptr<Model>> load(const std::string& path, Engine engine);

}  // namespace quedra::engine
