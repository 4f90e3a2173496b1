#pragma once

// The page's side of the held model: how long it is kept, which model the
// user chose, and loading it while the user speaks.

#include <optional>
#include <string>

#include "engine/model_cache.hpp"
#include "sys/result.hpp"

namespace quedra::transcribe {

// The setting "Mantener el modelo en memoria": "off" (freed after every
// transcription), "5m", "30m" or "always". Nothing for any other name.
std::optional<engine::KeepModel> keep_model_from_name(const std::string& name);

// Applies the setting and the chosen model to the held model: a changed
// setting or another model frees the one held. Fails on an unknown setting
// name (naming it) or when the models folder cannot be made.
Status configure_held_model(engine::ModelCache& cache, const std::string& keep,
                            const std::string& model);

// Starts loading `model` on a worker for blocking work when its file is
// present and valid and it is not loaded yet, once the file is found to be
// the published one (hashed first when it changed); never downloads it. Answers at
// once whether a load was started or joined; a failure of the load itself
// is met again by the transcription that needs it.
bool preload_model(engine::ModelCache& cache, const std::string& model);

}  // namespace quedra::transcribe
