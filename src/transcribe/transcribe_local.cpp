#include "transcribe/transcribe_local.hpp"

#include <exception>
#include <filesystem>
#include <future>

#include "model_manager/model_manager.hpp"
#include "sys/events.hpp"
#include "sys/text.hpp"
#include "transcribe/blocking_pool.hpp"
#include "transcribe/live_recognition.hpp"
#include "whisper/bench_switches.hpp"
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

whisper::Extras extras_of(const LocalOptions& options) {
    whisper::Extras extras;
    extras.initial_prompt = options.initial_prompt.value_or("");
    extras.translate = options.task == "translate";
    extras.window = options.window == "full" ? whisper::Window::full : whisper::Window::fitted;
    extras.detected_language = options.detected_language;
    return extras;
}

// Obtains the model and recognises; runs on a worker for blocking work.
Result<std::string> obtain_and_recognise(const std::string& audio_path, const std::string& model,
                                         const std::optional<std::string>& language,
                                         const LocalOptions& options, whisper::ModelCache& cache) {
    using R = Result<std::string>;
    // What was recognised while the take was recorded; waits for a part
    // still being recognised.
    const auto live = live_takes().finish(audio_path);
    auto samples = whisper::read_wav_mono_16k(audio_path);
    if (!samples) return R::failure(samples.error());
    // A take of silence or low noise is not recognised (nor is its model
    // fetched): the answer is no text.
    if (!whisper::is_heard(*samples)) return std::string();

    // A file present is found to need a download only by its hash: the
    // banner then comes with the first bytes.
    bool announced = !model_manager::is_model_ready(model);
    if (announced) sys::emit_event("model_download_started", model);
    const auto report = progress_events(model);
    auto path = model_manager::ensure_model(
        model, [&](std::uint64_t received, std::optional<std::uint64_t> total) {
            if (!announced) sys::emit_event("model_download_started", model);
            announced = true;
            report(received, total);
        });
    if (!path) return R::failure(path.error());
    // A file used as it is after a failed download was no download.
    if (announced)
        sys::emit_event(model_manager::is_model_verified(model) ? "model_download_finished"
                                                                : "model_download_failed",
                        model);

    // path::string() keeps the bytes; whisper.cpp opens the file by them.
    // The held model is used, or the load that a recording start began is
    // waited for, or the model is loaded now.
    auto ctx = cache.acquire(path->string());
    if (!ctx) return R::failure(ctx.error());

    whisper::Extras extras = extras_of(options);
    if (live && !live->failed && live->cut > 0 && live->cut <= samples->size()) {
        // Only the rest after the last cut, with the kept text as its prompt.
        std::vector<float> rest(samples->begin() + static_cast<std::ptrdiff_t>(live->cut),
                                samples->end());
        if (!whisper::is_heard(rest)) return live->text;
        extras.initial_prompt = prompt_with_kept(extras.initial_prompt, live->text);
        auto text = whisper::recognise(ctx->get(), ctx->state(), rest, language, extras);
        if (text) return join_parts(live->text, *text);
        // The take is whole on disk: recognised whole, as without parts.
        extras.initial_prompt = options.initial_prompt.value_or("");
    }
    return whisper::recognise(ctx->get(), ctx->state(), *samples, language, extras);
}

}  // namespace

void recognise_while_recording(const std::string& take_path, const std::string& model,
                               const std::optional<std::string>& language,
                               const LocalOptions& options, whisper::ModelCache& cache) {
    if (whisper::without_speedup("live") || !model_manager::is_model_verified(model)) return;
    auto path = model_manager::model_path(model);
    if (!path) return;
    LocalOptions part_options = options;
    part_options.detected_language = nullptr;
    live_takes().start(take_path, [model_path = path->string(), language, part_options, &cache](
                                      std::span<const float> part, const std::string& kept) {
        auto ctx = cache.acquire(model_path);
        if (!ctx) return Result<std::string>::failure(ctx.error());
        // Such a model recognises the take whole at release, as after a
        // failed part.
        if (whisper::keeps_whole_window(ctx->get()))
            return Result<std::string>::failure("the model reads whole takes only");
        whisper::Extras extras = extras_of(part_options);
        extras.initial_prompt = prompt_with_kept(extras.initial_prompt, kept);
        const std::vector<float> samples(part.begin(), part.end());
        return whisper::recognise(ctx->get(), ctx->state(), samples, language, extras);
    });
}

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
