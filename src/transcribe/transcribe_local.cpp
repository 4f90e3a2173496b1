#include "transcribe/transcribe_local.hpp"

#include <exception>
#include <filesystem>
#include <future>

#include "model_manager/model_manager.hpp"
#include "sys/events.hpp"
#include "sys/text.hpp"
#include "transcribe/blocking_pool.hpp"
#include "whisper/level.hpp"
#include "whisper/transcribe_file.hpp"
#include "whisper/wav.hpp"

namespace quedra::transcribe {

namespace {

// The download reports at most every 100 ms, plus the last byte.
model_manager::DownloadProgress progress_events(const std::string& model) {
    return [model](std::uint64_t received, std::optional<std::uint64_t> total) {
        sys::emit_event("model_download_progress",
                        {{"model", model},
                         {"received", received},
                         {"total", total ? nlohmann::json(*total) : nlohmann::json(nullptr)}});
    };
}

// Obtains the model and recognises; runs on a worker for blocking work.
Result<std::string> obtain_and_recognise(const std::string& audio_path, const std::string& model,
                                         const std::optional<std::string>& language,
                                         const LocalOptions& options, whisper::ModelCache& cache) {
    using R = Result<std::string>;
    auto samples = whisper::read_wav_mono_16k(audio_path);
    if (!samples) return R::failure(samples.error());
    // A take of silence or low noise is not recognised (nor is its model
    // fetched): the answer is no text.
    if (!whisper::is_heard(*samples)) return std::string();

    const bool announce = !model_manager::is_model_ready(model);
    if (announce) sys::emit_event("model_download_started", model);
    auto path = model_manager::ensure_model(model, progress_events(model));
    if (!path) return R::failure(path.error());
    if (announce) sys::emit_event("model_download_finished", model);

    // path::string() keeps the bytes; whisper.cpp opens the file by them.
    // The held model is used, or the load that a recording start began is
    // waited for, or the model is loaded now.
    auto ctx = cache.acquire(path->string());
    if (!ctx) return R::failure(ctx.error());

    whisper::Extras extras;
    extras.initial_prompt = options.initial_prompt.value_or("");
    extras.translate = options.task == "translate";
    extras.window = options.window == "full" ? whisper::Window::full : whisper::Window::fitted;
    extras.detected_language = options.detected_language;
    return whisper::recognise(ctx->get(), ctx->state(), *samples, language, extras);
}

}  // namespace

Result<std::string> transcribe_local(const std::string& audio_path,
                                     const std::optional<std::string>& model,
                                     const std::optional<std::string>& language,
                                     const LocalOptions& options, whisper::ModelCache& cache) {
    using R = Result<std::string>;
    std::error_code error;
    if (!std::filesystem::exists(audio_path, error))
        return R::failure("audio no existe: " + audio_path);

    const std::string model_name = model.value_or("small");
    auto promise = std::make_shared<std::promise<R>>();
    std::future<R> answer = promise->get_future();
    auto started = submit_blocking([promise, audio_path, model_name, language, options, &cache] {
        try {
            promise->set_value(
                obtain_and_recognise(audio_path, model_name, language, options, cache));
        } catch (...) {
            promise->set_exception(std::current_exception());
        }
    });
    if (!started) return R::failure("transcribe_local: " + started.error());

    R result = R::failure("");
    try {
        result = answer.get();
    } catch (const std::exception& e) {
        return R::failure(std::string("joining the transcription worker failed: ") + e.what());
    } catch (...) {
        return R::failure("joining the transcription worker failed: unknown failure");
    }
    if (!result) return result;
    return sys::fold_lines(*result);
}

}  // namespace quedra::transcribe
