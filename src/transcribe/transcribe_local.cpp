#include "transcribe/transcribe_local.hpp"

#include <chrono>
#include <exception>
#include <filesystem>
#include <functional>
#include <future>

#include "model_manager/model_manager.hpp"
#include "sys/events.hpp"
#include "sys/text.hpp"
#include "transcribe/blocking_pool.hpp"
#include "transcribe/live_recognition.hpp"
#include "transcribe/models.hpp"
#include "transcribe/speed_record.hpp"
#include "whisper/bench_switches.hpp"
#include "whisper/level.hpp"
#include "whisper/transcribe_file.hpp"
#include "whisper/wav.hpp"

namespace quedra::transcribe {

namespace {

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
    if (!engine) return std::nullopt;
    const std::string code = language ? std::string(sys::trim(*language)) : std::string();
    if (*engine == engine::Engine::whisper) {
        // A ".en" file hears English only: other speech comes out as English words.
        if (!model_manager::covers_language(model, code))
            return "el modelo " + model + " (Whisper, solo inglés) no reconoce el idioma «" + code +
                   "»: elige un modelo multilingüe u otro idioma";
        return std::nullopt;
    }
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
template <typename T, typename Submit>
Result<T> run_and_wait(Submit submit, std::function<Result<T>()> work, const std::string& who) {
    using R = Result<T>;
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

// A take's text, with what its speed sample needs.
struct Recognised {
    std::string text;
    double audio_seconds = 0;
    bool warm = false;  // the model was held (or preloaded) when the take came
};

// Recognises the take on the model file at `model_file`; runs on the
// recognition worker, so the take is read only once its turn has come.
Result<Recognised> recognise_take(const std::string& audio_path, const std::string& model_file,
                                  engine::Engine engine, const std::optional<LiveResult>& live,
                                  const std::optional<std::string>& language,
                                  const LocalOptions& options, engine::ModelCache& cache) {
    using R = Result<Recognised>;
    // The held model is used, or the load that a recording start began is
    // waited for, or the model is loaded now; then its one recognition state
    // (a part of a take being recorded may have it).
    auto lease = cache.acquire(model_file, engine);
    if (!lease) return R::failure(lease.error());
    auto samples = whisper::read_wav_mono_16k(audio_path);
    if (!samples) return R::failure(samples.error());
    Recognised done{{}, static_cast<double>(samples->size()) / 16000.0, lease->warm()};

    engine::Request request = request_of(language, options);
    if (live && !live->failed && live->cut > 0 && live->cut <= samples->size()) {
        // Only the rest after the last cut, with the kept text as its prompt.
        std::vector<float> rest(samples->begin() + static_cast<std::ptrdiff_t>(live->cut),
                                samples->end());
        if (!whisper::is_heard(rest)) {
            done.text = live->text;
            return done;
        }
        request.prompt = prompt_with_kept(request.prompt, live->text);
        auto text = lease->recognise(rest, request);
        if (text) {
            done.text = join_parts(live->text, *text);
            return done;
        }
        // The take is whole on disk: recognised whole, as without parts.
        request.prompt = options.initial_prompt.value_or("");
    }
    auto text = lease->recognise(*samples, request);
    if (!text) return R::failure(text.error());
    done.text = std::move(*text);
    return done;
}

// Obtains the model and has the take recognised; runs on a worker for
// blocking work. Waiting for its turn, a transcription holds the take's
// path, not its audio.
Result<std::string> obtain_and_recognise(const std::string& audio_path, const std::string& model,
                                         const std::optional<std::string>& language,
                                         const LocalOptions& options, engine::ModelCache& cache) {
    using R = Result<std::string>;
    // The user waits from here: the take has ended.
    const auto released = std::chrono::steady_clock::now();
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

    auto path = obtain_model(model);
    if (!path) return R::failure(path.error());

    // path::string() keeps the bytes; whisper.cpp opens the file by them.
    auto recognised = run_and_wait<Recognised>(
        submit_recognition,
        [audio_path, model_file = path->string(), engine = *model_manager::engine_of(model),
         live = std::move(live), language, options, &cache] {
            return recognise_take(audio_path, model_file, engine, live, language, options, cache);
        },
        "recognition worker");
    if (!recognised) return R::failure(recognised.error());
    // A dictation is one sample of the model's speed here (speed_record.hpp).
    if (recognised->warm) {
        const std::chrono::duration<double> waited = std::chrono::steady_clock::now() - released;
        record_speed(model, {recognised->audio_seconds, waited.count()});
    }
    return std::move(recognised->text);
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
    R result = run_and_wait<std::string>(
        submit_blocking,
        [audio_path, model_name, language, options, &cache] {
            return obtain_and_recognise(audio_path, model_name, language, options, cache);
        },
        "transcription worker");
    if (!result) return result;
    return sys::fold_lines(*result);
}

}  // namespace quedra::transcribe
