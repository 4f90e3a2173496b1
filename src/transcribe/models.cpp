/*
 * Gathers the state of each catalogue model for display and carries out downloads and deletions,
 * with model_manager doing the file work. obtain_model does the download on the calling thread and
 * reports it as events; download_model runs it on the blocking pool and waits for its answer.
 * delete_model has to get the model out of the cache before its files go.
 */
#include "transcribe/models.hpp"

#include <exception>
#include <future>
#include <memory>

#include "model_manager/verify.hpp"
#include "sys/events.hpp"
#include "transcribe/blocking_pool.hpp"
#include "transcribe/speed_record.hpp"

namespace quedra::transcribe {

namespace fs = std::filesystem;

std::vector<ModelStatus> list_models(engine::ModelCache& cache) {
    // The speed record and the held path are read once before the loop, so all entries are judged
    // against the same values.
    const auto measured = measured_seconds_for_5s();
    const auto held = cache.held_path();
    std::vector<ModelStatus> list;
    for (const auto& entry : model_manager::catalogue_entries()) {
        ModelStatus status{};
        status.entry = entry;
        const std::string name(entry.name);
        if (const auto path = model_manager::model_path(name)) {
            std::error_code error;
            // The size query doubles as the test for presence: on an error the file counts as not
            // downloaded and the fields below keep their defaults.
            const auto size = fs::file_size(*path, error);
            if (!error) {
                status.downloaded = true;
                status.file_bytes = size;
                using model_manager::verify::Verdict;
                // With no verdict of these three kinds both flags stay false, which means
                // unchecked rather than bad.
                const auto verdict = model_manager::verify::remembered_verdict(name, *path);
                status.verified = verdict == Verdict::verified;
                status.check_failed = verdict == Verdict::invalid || verdict == Verdict::mismatch;
            }
            // Set outside the size test, so a model still in memory shows as held even when its
            // file is gone.
            status.held = held && *held == path->string();
        }
        status.downloading = model_manager::is_downloading(name);
        if (const auto found = measured.find(name); found != measured.end())
            status.seconds_for_5s = found->second;
        list.push_back(std::move(status));
    }
    return list;
}

Result<fs::path> obtain_model(const std::string& model,
                              const model_manager::DownloadLimits& limits) {
    // A file present is found to need a download only by its hash: the
    // banner then comes with the first bytes.
    bool announced = !model_manager::is_model_ready(model);
    // `announced` keeps the start event to one per call: it is sent here when no ready file
    // exists, otherwise with the first progress report, and not at all when nothing is downloaded.
    if (announced) sys::emit_event("model_download_started", model);
    auto path = model_manager::ensure_model(
        model,
        [&](std::uint64_t received, std::optional<std::uint64_t> total) {
            if (!announced) sys::emit_event("model_download_started", model);
            announced = true;
            // At most every 100 ms, plus the last byte.
            sys::emit_event("model_download_progress",
                            {{"model", model},
                             {"received", received},
                             {"total", total ? nlohmann::json(*total) : nlohmann::json(nullptr)}});
        },
        limits);
    if (!path) return path;
    // A file used as it is after a failed download was no download.
    if (announced)
        sys::emit_event(model_manager::is_model_verified(model) ? "model_download_finished"
                                                                : "model_download_failed",
                        model);
    return path;
}

Status download_model(const std::string& model) {
    // A name without a path is answered at once, without taking a worker.
    if (const auto path = model_manager::model_path(model); !path)
        return failed_status(path.error());
    // std::function needs a copyable callable and std::promise can only be moved, so the task
    // shares it through a pointer.
    auto promise = std::make_shared<std::promise<Status>>();
    auto answer = promise->get_future();
    const Status started = submit_blocking([promise, model] {
        try {
            model_manager::DownloadLimits limits;
            limits.use_as_is = false;
            const auto path = obtain_model(model, limits);
            if (!path) {
                promise->set_value(failed_status(path.error()));
            } else if (!model_manager::is_model_verified(model)) {
                // A path alone does not prove success, since it can belong to an unverified file
                // that was already there.
                promise->set_value(failed_status("el modelo " + model +
                                                 " no se pudo descargar de nuevo: se usa el "
                                                 "fichero que había tal como está"));
            } else {
                promise->set_value(ok_status());
            }
        } catch (const std::exception& e) {
            // The exception becomes an answer, because the caller is blocked until the promise is
            // set.
            promise->set_value(failed_status(std::string("error descargando modelo: ") + e.what()));
        }
    });
    // This must return before the get below: with no task to set the promise, the wait would never
    // end.
    if (!started) return failed_status("model_download: " + started.error());
    return answer.get();
}

Status delete_model(const std::string& model, engine::ModelCache& cache) {
    const auto path = model_manager::model_path(model);
    if (!path) return failed_status(path.error());
    // The order matters: a running download is refused first, then the cache lets go of the model,
    // and only then are the files deleted.
    if (model_manager::is_downloading(model))
        return failed_status("el modelo " + model +
                             " se está descargando: se podrá borrar cuando acabe");
    // This call both tests and frees: when it answers false, the files are left alone.
    if (!cache.release_unused(path->string()))
        return failed_status("el modelo " + model +
                             " lo está usando un reconocimiento: se podrá borrar cuando acabe");
    return model_manager::delete_model(model);
}

}  // namespace quedra::transcribe
