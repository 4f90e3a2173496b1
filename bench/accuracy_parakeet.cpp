// bench_accuracy's corpus, options and tables for the Parakeet engine:
// WER and CER of the Parakeet engine (whisper.cpp's `parakeet` library, as
// the app calls it) over the speech corpus, per model file and language,
// clean and under noise, and what it answers to the non-speech clips,
// beside the Whisper models' figures.
//
//   bench_accuracy_parakeet --corpus DIR --models DIR
//                           [--model parakeet-tdt-0.6b-v3-q8_0,…]
//                           [--lang es,ca,en,fr,it,de] [--full]
//
// The options are bench_accuracy's (accuracy_options.hpp; --live-check and
// --modes are not used): the same default and --full choice of takes, the models read
// as DIR/ggml-{name}.bin, by default the q8_0 file that whisper.cpp's
// parakeet-quantize makes of scripts/fetch-models' conversion
// (`scripts/fetch-models BUILD parakeet-tdt-0.6b-v3`, then
// `BUILD/bin/parakeet-quantize IN.bin OUT-q8_0.bin q8_0`). A model whose file
// is missing is skipped with a line saying so (bench/run fetches only the
// Whisper models).
//
// Modes, each over every chosen take, 2 recognition threads, the model
// loaded once with one state kept between takes:
//   parakeet        the take whole (parakeet_full_with_state, greedy)
//   parakeet-heard  the same after the app's silence rule (whisper::is_heard):
//                   no text for a take it rejects, as the app's recognition
//                   at release answers
// Parakeet chooses the language itself; the take's language is not given
// to it. Catalan is not among the model's languages: its rows are marked so.
//
// The tables are printed twice: the clean takes with the non-speech clips,
// then (with --full) the takes under room noise, low and high.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "accuracy_corpus.hpp"
#include "accuracy_options.hpp"
#include "accuracy_report.hpp"
#include "parakeet_engine.hpp"
#include "stats.hpp"
#include "sys/process.hpp"
#include "whisper/level.hpp"
#include "whisper/wav.hpp"

namespace fs = std::filesystem;
using namespace quedra;
using bench::ModeInfo;
using bench::Outcome;
using bench::Take;

namespace {

constexpr int threads = 2;
const std::set<std::string> uncovered{"ca"};

// The take whole, as the mode `parakeet` answers it.
Outcome recognise(bench::ParakeetModel& model, const Take& take,
                  const std::vector<float>& samples) {
    Outcome o;
    o.take = &take;
    const auto started = std::chrono::steady_clock::now();
    auto text = bench::recognise_parakeet(model, samples, threads);
    o.seconds = o.all_seconds = bench::seconds_since(started);
    if (text) {
        o.text = *text;
    } else {
        o.failed = true;
        o.error = text.error();
    }
    return o;
}

// What `parakeet-heard` answers, from the take's `whole` answer: greedy
// decoding gives the same text for the same audio, so a take the silence
// rule lets through is not recognised again.
Outcome after_silence_rule(const Outcome& whole, const std::vector<float>& samples) {
    if (whisper::is_heard(samples)) {
        Outcome o = whole;
        o.mode = 1;
        return o;
    }
    Outcome o;
    o.take = whole.take;
    o.mode = 1;
    return o;
}

}  // namespace

int main(int argc, char** argv) {
    // As the app does (app/run.cpp): recognition threads wait at ggml's
    // barriers without spinning.
    sys::restart_with_env("OMP_WAIT_POLICY", "PASSIVE", argv);
    auto start = bench::options_or_exit("bench_accuracy_parakeet", argc, argv,
                                          {"parakeet-tdt-0.6b-v3-q8_0"});
    if (const int* status = std::get_if<int>(&start)) return *status;
    const bench::Options* options = &std::get<bench::Options>(start);
    auto manifest = bench::read_manifest(options->corpus);
    if (!manifest) {
        std::fprintf(stderr, "bench_accuracy_parakeet: %s\n", manifest.error().c_str());
        return 1;
    }
    const std::vector<Take> takes = bench::chosen_takes(*manifest, *options);
    std::map<std::string, std::vector<float>> audio;
    std::size_t speech = 0;
    double speech_seconds = 0;
    for (const Take& take : takes) {
        if (!audio.contains(take.file)) {
            auto samples = whisper::read_wav_mono_16k(take.file);
            if (!samples) {
                std::fprintf(stderr, "bench_accuracy_parakeet: %s\n", samples.error().c_str());
                return 1;
            }
            audio.emplace(take.file, std::move(*samples));
        }
        if (!take.is_speech()) continue;
        ++speech;
        speech_seconds += static_cast<double>(audio[take.file].size()) / 16000.0;
    }
    std::printf(
        "## bench_accuracy_parakeet: %zu takes (%zu speech, %.0f s of speech; %zu non-speech) "
        "of %zu in the manifest, %s run, %d threads\n",
        takes.size(), speech, speech_seconds, takes.size() - speech, manifest->size(),
        options->full ? "full" : "default", threads);

    const std::vector<ModeInfo> modes{{"parakeet", false}, {"parakeet-heard", false}};
    const auto started = std::chrono::steady_clock::now();
    int status = 0;
    for (const auto& name : options->model_names) {
        const std::string file = (fs::path(options->models) / ("ggml-" + name + ".bin")).string();
        if (!fs::exists(file)) {
            std::printf("\n%s: skipped (no %s)\n", name.c_str(), file.c_str());
            continue;
        }
        const auto model_started = std::chrono::steady_clock::now();
        auto model = bench::load_parakeet(file);
        if (!model) {
            std::fprintf(stderr, "bench_accuracy_parakeet: %s\n", model.error().c_str());
            status = 1;
            continue;
        }
        std::vector<Outcome> clean, noisy;
        for (std::size_t t = 0; t < takes.size(); ++t) {
            const Take& take = takes[t];
            std::fprintf(stderr, "\r%s: take %zu/%zu %-12s", name.c_str(), t + 1, takes.size(),
                         take.id.c_str());
            auto& into = take.is_speech() && take.noise != "clean" ? noisy : clean;
            const auto& samples = audio[take.file];
            into.push_back(recognise(*model, take, samples));
            into.push_back(after_silence_rule(into.back(), samples));
        }
        std::fprintf(stderr, "\n");
        bench::print_report(stdout, name + ", clean", options->langs, modes, clean, {}, uncovered);
        if (!noisy.empty())
            bench::print_report(stdout, name + ", room noise 20 and 10 dB below the speech",
                                options->langs, modes, noisy, {}, uncovered);
        std::printf("\n%s: %.0f s wall time\n", name.c_str(), bench::seconds_since(model_started));
        std::fflush(stdout);
    }
    std::printf("\nbench_accuracy_parakeet: %.0f s wall time in all\n",
                bench::seconds_since(started));
    return status;
}
