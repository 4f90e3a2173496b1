#pragma once

#include <optional>
#include <string>

#include "engine/model_cache.hpp"
#include "sys/result.hpp"

namespace quedra::transcribe {

// Settings of the window that reach recognition; absent ones change nothing.
struct LocalOptions {
    std::optional<std::string> initial_prompt;  // used when not empty after trimming
    std::optional<std::string> task;            // "translate": into English
    std::optional<std::string> window;  // "full": the model's whole window; else fitted to the take
    // When set, receives the language recognised in (engine::Request); must
    // outlive the call. Left as it was for a take with no voice.
    std::string* detected_language = nullptr;
};

// Starts recognising the take at `take_path` in parts while it is recorded
// (live_recognition.hpp), with the settings its transcription will have, on
// the model `cache` holds or loads. Nothing happens when the model's file
// has not been downloaded or not yet found to be the published one: the
// transcription fetches or checks it at release.
void recognise_while_recording(const std::string& take_path, const std::string& model,
                               const std::optional<std::string>& language,
                               const LocalOptions& options,
                               engine::ModelCache& cache = engine::held_models());

// The command transcribe_local: checks the audio file, then on a worker for
// blocking work obtains the model (downloading it first, with the events
// model_download_started, model_download_progress and model_download_finished,
// or model_download_failed when a file present is used as it is after its
// download failed)
// and recognises on the model `cache` holds or loads; answers the text
// folded onto one line. The model name defaults to "small"; an absent, empty
// or "auto" language is detected. A take recognised in parts while it was
// recorded has only its rest recognised, with the parts' text as the prompt,
// and the texts joined; when a part failed, the take is recognised whole.
// A Parakeet model refuses, before anything is fetched, a spoken language it
// does not recognise ("… no reconoce el idioma «ca» …") and a translation.
Result<std::string> transcribe_local(const std::string& audio_path,
                                     const std::optional<std::string>& model,
                                     const std::optional<std::string>& language,
                                     const LocalOptions& options = {},
                                     engine::ModelCache& cache = engine::held_models());

}  // namespace quedra::transcribe
