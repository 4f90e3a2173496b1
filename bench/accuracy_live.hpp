#pragma once

// The app's own recognition at pauses end to end, to check bench_accuracy's
// app-pauses mode against it: the take file written at the microphone's pace
// while transcribe::recognise_while_recording watches it, then
// transcribe::transcribe_local at release, on a held model. It lasts as long
// as the take and recognises with the library's default thread count (the
// app sets none), so it runs only on the few takes --live-check asks for.

#include <string>
#include <vector>

#include "sys/result.hpp"
#include "engine/model_cache.hpp"

namespace quedra::bench {

// Makes `folder`/quedra/models hold links to `models_dir`'s ggml-{name}.bin
// files and points XDG_DATA_HOME at `folder`, where the app's model store
// looks for them.
Status offer_models_to_app(const std::string& models_dir, const std::string& folder);

// What the app answers for `samples` (mono 16 kHz) recorded into the take
// file `take_path` in real time and released at its end, with the model
// named `model` held in `cache` and `vocabulary` as the prompt.
Result<std::string> transcribe_as_recorded(const std::vector<float>& samples,
                                           const std::string& take_path, const std::string& model,
                                           const std::string& lang, const std::string& vocabulary,
                                           engine::ModelCache& cache);

}  // namespace quedra::bench
