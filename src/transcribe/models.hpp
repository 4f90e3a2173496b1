#pragma once

// The models as the window manages them: what the catalogue offers and what
// is on disk, held and measured here; downloading one ahead of its first
// dictation and deleting one.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "engine/model_cache.hpp"
#include "model_manager/model_manager.hpp"
#include "sys/result.hpp"

namespace quedra::transcribe {

struct ModelStatus {
    model_manager::CatalogueEntry entry;
    bool downloaded = false;                  // a file is at the model's path
    std::optional<std::uint64_t> file_bytes;  // its size, when there
    bool verified = false;                    // found to be the published file, as it is now
    bool check_failed = false;                // found not to be it (not merely unchecked)
    bool held = false;                        // loaded (or loading) in `cache`
    bool downloading = false;                 // this process downloads it now
    std::optional<double> seconds_for_5s;     // measured here (speed_record.hpp)
};

// Every catalogue model, in the catalogue's order. Cheap: a stat per model,
// the remembered checks and the speed record; nothing is hashed.
std::vector<ModelStatus> list_models(engine::ModelCache& cache = engine::held_models());

// The path of the published model file, downloading it when needed with the
// events model_download_started, model_download_progress {model, received,
// total} and model_download_finished, or model_download_failed when the
// file present is used as it is after its download failed. A failed
// download emits no more than its start; its error is the answer. Blocks:
// call it on a worker for blocking work.
Result<std::filesystem::path> obtain_model(const std::string& model,
                                           const model_manager::DownloadLimits& limits = {});

// The user asked for the model ahead of a dictation: obtain_model on a worker
// for blocking work, answering when it ends. A file that is not the published
// one is downloaded again now (not used as it is after a recent failure);
// the answer is the download's failure, also when the download this one
// joined left the file present in use as it is.
Status download_model(const std::string& model);

// Deletes the model's files (model_manager::delete_model) after freeing it
// from `cache` when no recognition uses it. Fails while it is downloaded or a
// recognition (or its load) uses it.
Status delete_model(const std::string& model, engine::ModelCache& cache = engine::held_models());

}  // namespace quedra::transcribe
