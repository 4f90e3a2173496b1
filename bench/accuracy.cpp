// How exactly the app's recognition writes what was said: WER and CER of
// whisper-cli and of the app's own recognition paths over the speech corpus
// that bench/corpus/make-corpus writes, per model and language.
//
//   bench_accuracy --corpus DIR --models DIR [--model tiny,base,small]
//                  [--lang es,ca,en,fr,it,de] [--modes app-fitted,…] [--full]
//                  [--live-check N]
//
// DIR/manifest.tsv lists the takes (by default DIR is $QUEDRA_CORPUS_DIR,
// as bench/run sets it); --models holds ggml-{name}.bin (by default
// $QUEDRA_REAL_MODELS, else the developers' model cache: $QUEDRA_MODEL_CACHE,
// else $XDG_CACHE_HOME/quedra-dev, else ~/.cache/quedra-dev, then models/,
// which scripts/fetch-models fills). Models default to tiny,base; languages
// to all six. With no corpus at all it prints why it did nothing and
// succeeds.
//
// Modes, each over every chosen take (2 recognition threads); --modes names
// the ones to run (by default all), for a model too slow to run them all:
//   cli-default   whisper-cli -m M -f WAV -l LANG -t 2 -nt -np (beam search 5)
//   cli-greedy    the same with -bs 1 -bo 1: greedy, best-of 1, the settings
//                 the app recognises with; the reference the app is held to
//   app-full      whisper::recognise with Window::full on the model loaded
//                 once (whisper::load_model) and one state kept between takes
//                 as the held model keeps one, after the silence rule
//                 (whisper::is_heard) as transcribe_local applies it
//   app-fitted    the same with Window::fitted, the app's default
//   app-pauses    recognition at pauses while the take is recorded, at the
//                 take's real pace (accuracy_pauses.hpp), then the rest at
//                 release, joined as the app joins them
//   …+v           the app modes with the language's vocabulary prompt
//                 (Extras::initial_prompt; vocabulary_of: the corpus's proper
//                 names, hard-coded one line per language)
// Answers are folded onto one line as transcribe_local answers them.
// Non-speech clips go through every mode; any text from them counts as a
// hallucination (the app modes' silence rule answers no text for a clip it
// rejects, as the app does).
//
// Scoring (tools/accuracy/text_errors.hpp): both texts normalised (lower case with accents kept,
// punctuation out, in-word apostrophes kept), word and character Levenshtein
// edits summed over the takes and divided by the summed reference length.
//
// Default run (about 30 minutes for tiny and base over six languages on 2
// cores): per language sentences 4, 7, 12, 16 and 19 (a message, a
// question, names, numbers, a long one; 4, 12 and 19 hold a pause), clean,
// at 150, 190, 150, 190 and 150 words a minute, plus the human JFK sample;
// each non-speech clip once, in one language each (the first clip in the
// first language, and so on). --full runs every speech take of the manifest
// (every sentence, both speeds, clean, low and high noise) and every
// non-speech clip in every language.
//
// --live-check N also recognises each model's N longest takes the way the
// app itself does while they are recorded (accuracy_live.hpp), in real
// time, and tells whether app-pauses answered the same.
//
// Guards, per language and model, on the modes without prompt: app-fitted's
// WER at most 0.5 points above cli-greedy's, app-pauses' at most 1 point
// above app-full's (where both modes ran); a failing guard lists the takes
// that lost most. --live-check needs app-pauses among the modes.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "accuracy_corpus.hpp"
#include "accuracy_live.hpp"
#include "accuracy_options.hpp"
#include "accuracy_pauses.hpp"
#include "accuracy_report.hpp"
#include "engine/model_cache.hpp"
#include "stats.hpp"
#include "sys/process.hpp"
#include "sys/text.hpp"
#include "whisper/level.hpp"
#include "whisper/transcribe_file.hpp"
#include "whisper/wav.hpp"

namespace fs = std::filesystem;
using namespace quedra;
using bench::ModeInfo;
using bench::Outcome;
using bench::Take;

namespace {

constexpr int threads = 2;

enum class Engine { cli_default, cli_greedy, app_full, app_fitted, app_pauses };

struct Mode {
    Engine engine;
    ModeInfo info;
};

const std::vector<Mode>& every_mode() {
    static const std::vector<Mode> modes{
        {Engine::cli_default, {"cli-default", false}}, {Engine::cli_greedy, {"cli-greedy", false}},
        {Engine::app_full, {"app-full", false}},       {Engine::app_full, {"app-full+v", true}},
        {Engine::app_fitted, {"app-fitted", false}},   {Engine::app_fitted, {"app-fitted+v", true}},
        {Engine::app_pauses, {"app-pauses", false}},   {Engine::app_pauses, {"app-pauses+v", true}},
    };
    return modes;
}

// The modes `names` lists, in every_mode()'s order, or all of them for no
// names; fails naming a mode that does not exist.
Result<std::vector<Mode>> chosen_modes(const std::vector<std::string>& names) {
    if (names.empty()) return every_mode();
    for (const auto& name : names) {
        if (std::none_of(every_mode().begin(), every_mode().end(),
                         [&](const Mode& m) { return m.info.name == name; }))
            return Result<std::vector<Mode>>::failure("no mode named " + name);
    }
    std::vector<Mode> modes;
    for (const auto& m : every_mode())
        if (std::find(names.begin(), names.end(), m.info.name) != names.end()) modes.push_back(m);
    return modes;
}

const std::vector<bench::Guard> guards{
    {"app-fitted", "cli-greedy", 0.5},
    {"app-pauses", "app-full", 1.0},
};

// whisper-cli's text: its lines trimmed and joined with one space.
Result<std::string> run_cli(const std::string& model, const Take& take, bool greedy,
                            double& seconds) {
    std::vector<std::string> argv{
        QUEDRA_WHISPER_CLI,      "-m",  model, "-f", take.file, "-l", take.lang, "-t",
        std::to_string(threads), "-nt", "-np"};
    if (greedy) argv.insert(argv.end(), {"-bs", "1", "-bo", "1"});
    const auto started = std::chrono::steady_clock::now();
    auto ran = sys::run(argv);
    seconds = bench::seconds_since(started);
    if (!ran) return Result<std::string>::failure(ran.error());
    if (!ran->status.success())
        return Result<std::string>::failure("whisper-cli " + sys::exit_text(ran->status) + ": " +
                                            std::string(sys::trim(ran->error_text())));
    return sys::fold_lines(ran->output_text());
}

class Recogniser {
  public:
    Recogniser(whisper_context* ctx, whisper_state* state) : ctx_(ctx), state_(state) {}

    // Whether the app recognises this model's takes whole at release only.
    bool whole_takes() const { return whisper::keeps_whole_window(ctx_); }

    // whisper::recognise as the app calls it on the held model's state.
    // whisper.cpp's greedy decoding gives the same text for the same audio
    // and settings, so with `whole_take` (`samples` is a take's own buffer,
    // which lives as long as the program) a call made already (app-pauses
    // recognising a take without cuts whole, as app-fitted did) answers the
    // first call's text and time instead of recognising again.
    Result<std::string> once(const std::vector<float>& samples, const std::string& lang,
                             const std::string& prompt, whisper::Window window, bool whole_take,
                             double& seconds) {
        const Key key{samples.data(), lang, prompt, window};
        if (const auto seen = seen_.find(key); whole_take && seen != seen_.end()) {
            seconds = seen->second.seconds;
            return seen->second.text;
        }
        const auto started = std::chrono::steady_clock::now();
        auto text = whisper::recognise(
            ctx_, state_, samples, lang,
            whisper::Extras{.initial_prompt = prompt, .threads = threads, .window = window});
        seconds = bench::seconds_since(started);
        if (whole_take) seen_.insert_or_assign(key, Seen{text, seconds});
        return text;
    }

    // The recognition at release without parts (transcribe_local): no text
    // for a take the silence rule rejects, the answer on one line.
    Result<std::string> at_release(const std::vector<float>& samples, const std::string& lang,
                                   const std::string& prompt, whisper::Window window,
                                   double& seconds) {
        seconds = 0;
        if (!whisper::is_heard(samples)) return std::string();
        auto text = once(samples, lang, prompt, window, true, seconds);
        if (!text) return text;
        return sys::fold_lines(*text);
    }

  private:
    using Key = std::tuple<const float*, std::string, std::string, whisper::Window>;
    struct Seen {
        Result<std::string> text;
        double seconds;
    };
    whisper_context* ctx_;
    whisper_state* state_;
    std::map<Key, Seen> seen_;
};

Outcome run_mode(const Mode& mode, std::size_t index, const Take& take,
                 const std::vector<float>& samples, const std::string& model_file,
                 Recogniser& recogniser) {
    Outcome o;
    o.take = &take;
    o.mode = index;
    o.prompt = mode.info.has_vocabulary ? bench::vocabulary_of(take.lang) : "";
    Result<std::string> text = std::string();
    switch (mode.engine) {
        case Engine::cli_default:
        case Engine::cli_greedy:
            text = run_cli(model_file, take, mode.engine == Engine::cli_greedy, o.seconds);
            break;
        case Engine::app_full:
        case Engine::app_fitted:
            text = recogniser.at_release(
                samples, take.lang, o.prompt,
                mode.engine == Engine::app_full ? whisper::Window::full : whisper::Window::fitted,
                o.seconds);
            break;
        case Engine::app_pauses: {
            // The app makes no parts for such a model: the take whole, as
            // app-fitted recognised it.
            if (recogniser.whole_takes()) {
                text = recogniser.at_release(samples, take.lang, o.prompt, whisper::Window::fitted,
                                             o.seconds);
                break;
            }
            auto paused = bench::recognise_at_pauses(
                samples, o.prompt,
                [&](const std::vector<float>& part, const std::string& prompt, double& seconds) {
                    return recogniser.once(part, take.lang, prompt, whisper::Window::fitted,
                                           &part == &samples, seconds);
                });
            if (!paused) {
                text = Result<std::string>::failure(paused.error());
                break;
            }
            text = paused->text;
            o.parts = paused->parts;
            o.seconds = paused->release_seconds;
            o.all_seconds = paused->total_seconds;
            break;
        }
    }
    if (o.all_seconds == 0) o.all_seconds = o.seconds;
    if (text) {
        o.text = *text;
    } else {
        o.failed = true;
        o.error = text.error();
    }
    return o;
}

// Recognises the `count` longest speech takes as the app does while they are
// recorded (accuracy_live.hpp) and prints whether it answers what app-pauses
// answered.
void check_live(const std::string& model, int count, const std::vector<Outcome>& outcomes,
                std::size_t pauses_mode, std::map<std::string, std::vector<float>>& audio,
                engine::ModelCache& cache, const std::string& folder) {
    std::vector<const Outcome*> longest;
    for (const auto& o : outcomes)
        if (o.mode == pauses_mode && o.take->is_speech()) longest.push_back(&o);
    std::stable_sort(longest.begin(), longest.end(), [&](const Outcome* a, const Outcome* b) {
        return audio[a->take->file].size() > audio[b->take->file].size();
    });
    if (longest.size() > static_cast<std::size_t>(count)) longest.resize(count);
    std::printf(
        "\n%s: app-pauses against the app itself (the take written in real time while "
        "recognise_while_recording watches it, then transcribe_local; the library's "
        "default threads)\n\n| take | seconds | parts | same text |\n|---|---|---|---|\n",
        model.c_str());
    std::vector<std::pair<const Outcome*, std::string>> differing;
    for (const Outcome* o : longest) {
        const auto& samples = audio[o->take->file];
        auto text = bench::transcribe_as_recorded(samples, folder + "/take.wav", model,
                                                  o->take->lang, o->prompt, cache);
        const std::string answer = text ? *text : "(failed: " + text.error() + ")";
        std::printf("| %s | %.1f | %d | %s |\n", o->take->id.c_str(),
                    static_cast<double>(samples.size()) / 16000.0, o->parts,
                    answer == o->text ? "yes" : "no");
        if (answer != o->text) differing.emplace_back(o, answer);
    }
    for (const auto& [o, answer] : differing) {
        std::printf("- %s\n  app-pauses: %s\n  the app:    %s\n", o->take->id.c_str(),
                    o->text.c_str(), answer.c_str());
    }
}

}  // namespace

int main(int argc, char** argv) {
    // As the app does (app/run.cpp): recognition threads wait at whisper.cpp's
    // barriers without spinning.
    sys::restart_with_env("OMP_WAIT_POLICY", "PASSIVE", argv);
    auto start = bench::options_or_exit("bench_accuracy", argc, argv);
    if (const int* status = std::get_if<int>(&start)) return *status;
    const bench::Options* options = &std::get<bench::Options>(start);
    const auto chosen_mode_list = chosen_modes(options->mode_names);
    if (!chosen_mode_list) {
        std::fprintf(stderr, "bench_accuracy: %s\n", chosen_mode_list.error().c_str());
        return 2;
    }
    const std::vector<Mode>& modes = *chosen_mode_list;
    std::vector<ModeInfo> infos;
    for (const auto& m : modes) infos.push_back(m.info);
    const auto runs = [&](const std::string& name) {
        return std::any_of(infos.begin(), infos.end(),
                           [&](const ModeInfo& info) { return info.name == name; });
    };
    if (options->live_check > 0 && !runs("app-pauses")) {
        std::fprintf(stderr, "bench_accuracy: --live-check needs the mode app-pauses\n");
        return 2;
    }
    // Only the guards whose two modes both run.
    std::vector<bench::Guard> held_guards;
    for (const auto& g : guards)
        if (runs(g.mode) && runs(g.against)) held_guards.push_back(g);
    auto manifest = bench::read_manifest(options->corpus);
    if (!manifest) {
        std::fprintf(stderr, "bench_accuracy: %s\n", manifest.error().c_str());
        return 1;
    }
    const std::vector<Take> chosen = bench::chosen_takes(*manifest, *options);
    std::vector<const Take*> takes;
    for (const auto& take : chosen) takes.push_back(&take);
    std::map<std::string, std::vector<float>> audio;
    for (const Take* take : takes) {
        if (audio.contains(take->file)) continue;
        auto samples = whisper::read_wav_mono_16k(take->file);
        if (!samples) {
            std::fprintf(stderr, "bench_accuracy: %s\n", samples.error().c_str());
            return 1;
        }
        audio.emplace(take->file, std::move(*samples));
    }
    std::size_t speech = 0;
    double speech_seconds = 0;
    for (const Take* take : takes) {
        if (!take->is_speech()) continue;
        ++speech;
        speech_seconds += static_cast<double>(audio[take->file].size()) / 16000.0;
    }
    std::printf(
        "## bench_accuracy: %zu takes (%zu speech, %.0f s of speech; %zu non-speech) of "
        "%zu in the manifest, %s run, %d threads\n",
        takes.size(), speech, speech_seconds, takes.size() - speech, manifest->size(),
        options->full ? "full" : "default", threads);

    const fs::path scratch =
        fs::temp_directory_path() / ("quedra-accuracy-" + std::to_string(::getpid()));
    std::optional<engine::ModelCache> held;
    if (options->live_check > 0) {
        if (const Status offered = bench::offer_models_to_app(options->models, scratch.string());
            !offered) {
            std::fprintf(stderr, "bench_accuracy: %s\n", offered.error().c_str());
            return 1;
        }
        held.emplace();
        held->set_keep({.forever = true});
    }
    const auto started = std::chrono::steady_clock::now();
    int status = 0;
    for (const auto& name : options->model_names) {
        const std::string model_file =
            (fs::path(options->models) / ("ggml-" + name + ".bin")).string();
        const auto model_started = std::chrono::steady_clock::now();
        auto ctx = whisper::load_model(model_file);
        if (!ctx) {
            std::fprintf(stderr, "bench_accuracy: %s\n", ctx.error().c_str());
            status = 1;
            continue;
        }
        auto state = whisper::make_state(ctx->get());
        if (!state) {
            std::fprintf(stderr, "bench_accuracy: %s\n", state.error().c_str());
            status = 1;
            continue;
        }
        Recogniser recogniser(ctx->get(), state->get());
        std::vector<Outcome> outcomes;
        for (std::size_t t = 0; t < takes.size(); ++t) {
            const Take& take = *takes[t];
            std::fprintf(stderr, "\r%s: take %zu/%zu %-12s", name.c_str(), t + 1, takes.size(),
                         take.id.c_str());
            for (std::size_t m = 0; m < modes.size(); ++m)
                outcomes.push_back(
                    run_mode(modes[m], m, take, audio[take.file], model_file, recogniser));
        }
        std::fprintf(stderr, "\n");
        bench::print_report(stdout, name, options->langs, infos, outcomes, held_guards);
        if (held) {
            std::size_t pauses = 0;
            while (pauses < infos.size() && infos[pauses].name != "app-pauses") ++pauses;
            check_live(name, options->live_check, outcomes, pauses, audio, *held, scratch.string());
            held->release_other_than("");
        }
        std::printf("\n%s: %.0f s wall time\n", name.c_str(), bench::seconds_since(model_started));
        std::fflush(stdout);
    }
    std::printf("\nbench_accuracy: %.0f s wall time in all\n", bench::seconds_since(started));
    std::error_code ignored;
    fs::remove_all(scratch, ignored);
    return status;
}
