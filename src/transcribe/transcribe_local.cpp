#include "transcribe/transcribe_local.hpp"

#include <exception>
#include <filesystem>
#include <functional>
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

engine::Request request_of(const std::optional<std::string>& language,
                           const LocalOptions& options) {
    engine::Request request;
    request.language = language;
    request.prompt = options.initial_prompt.value_or("");
    request.translate = options.task == "translate";
    request.full_window = options.window == "full";
    request.detected_language = options.detected_language;
    return request;
}

// What the model's engine cannot do that was asked: a spoken language it
// does not recognise (nothing is recognised in another language) or a
// translation. Nothing when it can.
std::optional<std::string> unsupported(const std::string& model,
                                       const std::optional<std::string>& language,
                                       const LocalOptions& options) {
    const auto engine = model_manager::engine_of(model);
    if (!engine || *engine == engine::Engine::whisper) return std::nullopt;
    const std::string code = language ? std::string(sys::trim(*language)) : std::string();
    if (!model_manager::covers_language(model, code))
        return "el modelo " + model + " (Parakeet) no reconoce el idioma «" + code +
               "»: elige un modelo Whisper u otro idioma";
    if (options.task == "translate")
        return "el modelo " + model +
               " (Parakeet) solo transcribe: traducir al inglés es cosa de Whisper";
    return std::nullopt;
}

// Runs `work` by `submit` and waits for its answer; a worker that ends
// abnormally answers why.
template <typename Submit>
Result<std::string> run_and_wait(Submit submit, std::function<Result<std::string>()> work,
                                 const std::string& who) {
    using R = Result<std::string>;
    auto promise = std::make_shared<std::promise<R>>();
    std::future<R> answer = promise->get_future();
    auto started = submit([promise, work = std::move(work)] {
        try {
            promise->set_value(work());
        } catch (...) {
            promise->set_exception(std::current_exception());
        }
    });
    if (!started) return R::failure("transcribe_local: " + started.error());
    try {
        return answer.get();
    } catch (const std::exception& e) {
        return R::failure("joining the " + who + " failed: " + e.what());
    } catch (...) {
        return R::failure("joining the " + who + " failed: unknown failure");
    }
}

// Recognises the take on the model file at `model_file`; runs on the
// recognition worker, so the take is read only once its turn has come.
Result<std::string> recognise_take(const std::string& audio_path, const std::string& model_file,
                                   engine::Engine engine, const std::optional<LiveResult>& live,
                                   const std::optional<std::string>& language,
                                   const LocalOptions& options, engine::ModelCache& cache) {
    using R = Result<std::string>;
    // The held model is used, or the load that a recording start began is
    // waited for, or the model is loaded now; then its one recognition state
    // (a part of a take being recorded may have it).
    auto lease = cache.acquire(model_file, engine);
    if (!lease) return R::failure(lease.error());
    auto samples = whisper::read_wav_mono_16k(audio_path);
    if (!samples) return R::failure(samples.error());

    engine::Request request = request_of(language, options);
    if (live && !live->failed && live->cut > 0 && live->cut <= samples->size()) {
        // Only the rest after the last cut, with the kept text as its prompt.
        std::vector<float> rest(samples->begin() + static_cast<std::ptrdiff_t>(live->cut),
                                samples->end());
        if (!whisper::is_heard(rest)) return live->text;
        request.prompt = prompt_with_kept(request.prompt, live->text);
        auto text = lease->recognise(rest, request);
        if (text) return join_parts(live->text, *text);
        // The take is whole on disk: recognised whole, as without parts.
        request.prompt = options.initial_prompt.value_or("");
    }
    return lease->recognise(*samples, request);
}

// Obtains the model and has the take recognised; runs on a worker for
// blocking work. Waiting for its turn, a transcription holds the take's
// path, not its audio.
Result<std::string> obtain_and_recognise(const std::string& audio_path, const std::string& model,
                                         const std::optional<std::string>& language,
                                         const LocalOptions& options, engine::ModelCache& cache) {
    using R = Result<std::string>;
    // What was recognised while the take was recorded; waits for a part
    // still being recognised.
    auto live = live_takes().finish(audio_path);
    // Refused before the model is fetched, whatever the take holds.
    if (auto refusal = unsupported(model, language, options)) return R::failure(*refusal);
    // A take of silence or low noise is not recognised (nor is its model
    // fetched): the answer is no text.
    auto heard = whisper::take_is_heard(audio_path);
    if (!heard) return R::failure(heard.error());
    if (!*heard) return std::string();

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
    return run_and_wait(
        submit_recognition,
        [audio_path, model_file = path->string(), engine = *model_manager::engine_of(model),
         live = std::move(live), language, options, &cache] {
            return recognise_take(audio_path, model_file, engine, live, language, options, cache);
        },
        "recognition worker");
}

}  // namespace

void recognise_while_recording(const std::string& take_path, const std::string& model,
                               const std::optional<std::string>& language,
                               const LocalOptions& options, engine::ModelCache& cache) {
    if (whisper::without_speedup("live") || !model_manager::is_model_verified(model)) return;
    if (unsupported(model, language, options)) return;
    auto path = model_manager::model_path(model);
    if (!path) return;
    engine::Request part_request = request_of(language, options);
    part_request.detected_language = nullptr;
    live_takes().start(
        take_path, [model_path = path->string(), engine = *model_manager::engine_of(model),
                    part_request, &cache](std::span<const float> part, const std::string& kept) {
            auto lease = cache.acquire(model_path, engine);
            if (!lease) return Result<std::string>::failure(lease.error());
            // Such a model recognises the take whole at release, as after a
            // failed part.
            if (lease->model().reads_whole_takes())
                return Result<std::string>::failure("the model reads whole takes only");
            engine::Request request = part_request;
            request.prompt = prompt_with_kept(request.prompt, kept);
            return lease->recognise(std::vector<float>(part.begin(), part.end()), request);
        });
}

Result<std::string> transcribe_local(const std::string& audio_path,
                                     const std::optional<std::string>& model,
                                     const std::optional<std::string>& language,
                                     const LocalOptions& options, engine::ModelCache& cache) {
    using R = Result<std::string>;
    std::error_code error;
    if (!std::filesystem::exists(audio_path, error))
        return R::failure("audio no existe: " + audio_path);

    const std::string model_name = model.value_or("small");
    R result = run_and_wait(
        submit_blocking,
        [audio_path, model_name, language, options, &cache] {
            return obtain_and_recognise(audio_path, model_name, language, options, cache);
        },
        "transcription worker");
    if (!result) return result;
    return sys::fold_lines(*result);
}

}  // namespace quedra::transcribe
