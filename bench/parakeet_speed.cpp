// How fast the Parakeet engine recognises the takes that
// bench/release_to_text.mjs dictates to the app, and what the held model
// costs in memory: the recognition alone, in this process, where
// release_to_text.mjs measures the app from the release to the clipboard.
//
//   bench_parakeet_speed [--corpus DIR] [--models DIR] [--model a,b]
//
// The takes, from the speech corpus (bench/corpus/make-corpus; by default
// $QUEDRA_CORPUS_DIR): a 3 s English sentence, whisper.cpp's 11 s human
// sample, and three sentences with two pauses of 1 s between them (28 s),
// each recognised whole. The models are DIR/ggml-{name}.bin (by default the
// q8_0 and f16 conversions of Parakeet TDT 0.6B v3, in the developers' model
// cache; made as bench_accuracy_parakeet says, skipped with a line saying so
// where missing). 2 threads; run it held to 2 cores (taskset -c A,B).
//
// Per model and take, median / slowest of QUEDRA_BENCH_RUNS (5) runs:
//   cold   the model loaded (file to a ready state) and the take recognised
//   warm   the take recognised on the held model and its kept state, after
//          one run to warm it
// and the load alone; then the process's RSS and PSS with no model, with
// the model loaded, and after it recognised every take. Whisper's models of
// $QUEDRA_BENCH_WHISPER (default "small"; "" for none) follow, recognised
// as the app recognises a take whole at release (whisper::recognise, the
// window fitted, in English), for a comparison on the same machine.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "accuracy_options.hpp"
#include "parakeet_engine.hpp"
#include "stats.hpp"
#include "sys/process.hpp"
#include "sys/text.hpp"
#include "whisper/cpu_backend.hpp"
#include "whisper/transcribe_file.hpp"
#include "whisper/wav.hpp"

namespace fs = std::filesystem;
using namespace quedra;

namespace {

constexpr int threads = 2;
constexpr double pause_seconds = 1.0;

struct SpeedTake {
    std::string label;
    std::vector<std::string> files;  // joined with a pause between them
    std::vector<float> samples;
};

// PSS in MiB of this process now, from /proc/self/smaps_rollup.
double current_pss_mib() {
    std::ifstream in("/proc/self/smaps_rollup");
    std::string key;
    long kib = 0;
    while (in >> key) {
        if (key == "Pss:") {
            in >> kib;
            return static_cast<double>(kib) / 1024.0;
        }
        in.ignore(1 << 12, '\n');
    }
    return 0;
}

std::string figure(const std::vector<double>& seconds) {
    char cell[48];
    std::snprintf(cell, sizeof cell, "%.2f / %.2f", bench::median(seconds),
                  *std::max_element(seconds.begin(), seconds.end()));
    return cell;
}

// A model loaded and ready, and how it recognises a take.
struct Held {
    std::shared_ptr<void> model;
    std::function<Result<std::string>(const std::vector<float>&)> recognise;
};
using Loader = std::function<Result<Held>()>;

Result<Held> held_parakeet(const std::string& file) {
    auto loaded = bench::load_parakeet(file);
    if (!loaded) return Result<Held>::failure(loaded.error());
    auto model = std::make_shared<bench::ParakeetModel>(std::move(*loaded));
    return Held{model, [model](const std::vector<float>& samples) {
                    return bench::recognise_parakeet(*model, samples, threads);
                }};
}

// Whisper as the app recognises a take whole at release: the held model's
// state kept, the window fitted to the take, greedy, the answer on one line.
Result<Held> held_whisper(const std::string& file) {
    auto ctx = whisper::load_model(file);
    if (!ctx) return Result<Held>::failure(ctx.error());
    auto state = whisper::make_state(ctx->get());
    if (!state) return Result<Held>::failure(state.error());
    struct Model {
        whisper::Context ctx;
        whisper::State state;
    };
    auto model = std::make_shared<Model>(Model{std::move(*ctx), std::move(*state)});
    return Held{model, [model](const std::vector<float>& samples) -> Result<std::string> {
                    auto text =
                        whisper::recognise(model->ctx.get(), model->state.get(), samples, "en",
                                           whisper::Extras{.initial_prompt = "",
                                                           .threads = threads,
                                                           .window = whisper::Window::fitted});
                    if (!text) return text;
                    return sys::fold_lines(*text);
                }};
}

// The Whisper models to compare with: $QUEDRA_BENCH_WHISPER (a comma list,
// "" for none), by default small.
std::vector<std::string> whisper_names() {
    const char* list = std::getenv("QUEDRA_BENCH_WHISPER");
    std::string names = list ? list : "small";
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < names.size()) {
        std::size_t end = names.find(',', start);
        if (end == std::string::npos) end = names.size();
        if (end > start) out.push_back(names.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// Prints the model's rows of the speed table and adds its line of the
// memory table.
Status measure(const std::string& name, const Loader& load, const std::vector<SpeedTake>& takes,
               int runs, std::vector<std::string>& memory) {
    std::vector<double> loads;
    std::vector<std::vector<double>> cold(takes.size());
    for (std::size_t t = 0; t < takes.size(); ++t) {
        for (int r = 0; r < runs; ++r) {
            const auto started = std::chrono::steady_clock::now();
            auto held = load();
            if (!held) return failed_status(held.error());
            loads.push_back(bench::seconds_since(started));
            auto text = held->recognise(takes[t].samples);
            if (!text) return failed_status(text.error());
            cold[t].push_back(bench::seconds_since(started));
        }
    }
    const double rss_before = bench::current_rss_mib(), pss_before = current_pss_mib();
    auto held = load();
    if (!held) return failed_status(held.error());
    const double rss_loaded = bench::current_rss_mib(), pss_loaded = current_pss_mib();
    for (std::size_t t = 0; t < takes.size(); ++t) {
        const SpeedTake& take = takes[t];
        std::string text;
        std::vector<double> warm;
        for (int r = 0; r <= runs; ++r) {
            const auto started = std::chrono::steady_clock::now();
            auto answer = held->recognise(take.samples);
            const double seconds = bench::seconds_since(started);
            if (!answer) return failed_status(answer.error());
            if (r > 0) warm.push_back(seconds);
            text = *answer;
        }
        std::printf("| %s | %s | %s | %s | %.1f | %s |\n", name.c_str(), take.label.c_str(),
                    figure(cold[t]).c_str(), figure(warm).c_str(),
                    static_cast<double>(take.samples.size()) / 16000.0 / bench::median(warm),
                    text.c_str());
    }
    char line[256];
    std::snprintf(line, sizeof line, "| %s | %s | %.0f / %.0f | %.0f / %.0f | %.0f / %.0f |",
                  name.c_str(), figure(loads).c_str(), rss_before, pss_before, rss_loaded,
                  pss_loaded, bench::current_rss_mib(), current_pss_mib());
    memory.push_back(line);
    return ok_status();
}

}  // namespace

int main(int argc, char** argv) {
    sys::restart_with_env("OMP_WAIT_POLICY", "PASSIVE", argv);
    auto start = bench::options_or_exit("bench_parakeet_speed", argc, argv,
                                          {"parakeet-tdt-0.6b-v3-q8_0", "parakeet-tdt-0.6b-v3"});
    if (const int* status = std::get_if<int>(&start)) return *status;
    const bench::Options* options = &std::get<bench::Options>(start);
    int runs = 5;
    if (const char* value = std::getenv("QUEDRA_BENCH_RUNS"); value && std::atoi(value) > 0)
        runs = std::atoi(value);

    std::vector<SpeedTake> takes{
        {"3 s", {"en-08-s150-clean.wav"}, {}},
        {"11 s", {"en-jfk.wav"}, {}},
        {"", {"en-19-s190-clean.wav", "en-08-s150-clean.wav", "en-18-s190-clean.wav"}, {}},
    };
    for (auto& take : takes) {
        for (std::size_t i = 0; i < take.files.size(); ++i) {
            auto samples =
                whisper::read_wav_mono_16k((fs::path(options->corpus) / take.files[i]).string());
            if (!samples) {
                std::fprintf(stderr, "bench_parakeet_speed: %s\n", samples.error().c_str());
                return 1;
            }
            if (i > 0)
                take.samples.insert(take.samples.end(),
                                    static_cast<std::size_t>(pause_seconds * 16000), 0.0f);
            take.samples.insert(take.samples.end(), samples->begin(), samples->end());
        }
        if (take.label.empty()) {
            char label[48];
            std::snprintf(label, sizeof label, "%.0f s, %zu pauses",
                          static_cast<double>(take.samples.size()) / 16000.0,
                          take.files.size() - 1);
            take.label = label;
        }
    }

    if (const Status loaded = whisper::load_cpu_backend(); !loaded) {
        std::fprintf(stderr, "bench_parakeet_speed: %s\n", loaded.error().c_str());
        return 1;
    }
    std::printf(
        "## bench_parakeet_speed: %d threads, CPU module %s, median / slowest of %d runs, "
        "seconds\n\n"
        "| model | take | cold | warm | warm × real time | text |\n|---|---|---|---|---|---|\n",
        threads, whisper::cpu_backend_module().c_str(), runs);
    std::vector<std::string> memory;
    int status = 0;
    struct Model {
        std::string name, file;
        Loader load;
    };
    std::vector<Model> models;
    for (const auto& name : options->model_names) {
        const std::string file = (fs::path(options->models) / ("ggml-" + name + ".bin")).string();
        models.push_back({name, file, [file] { return held_parakeet(file); }});
    }
    for (const auto& name : whisper_names()) {
        const std::string file = (fs::path(options->models) / ("ggml-" + name + ".bin")).string();
        models.push_back({"whisper " + name, file, [file] { return held_whisper(file); }});
    }
    for (const auto& [name, file, load] : models) {
        if (!fs::exists(file)) {
            std::printf("\n%s: skipped (no %s)\n", name.c_str(), file.c_str());
            continue;
        }
        if (const Status measured = measure(name, load, takes, runs, memory); !measured) {
            std::fprintf(stderr, "bench_parakeet_speed: %s: %s\n", name.c_str(),
                         measured.error().c_str());
            status = 1;
        }
        std::fflush(stdout);
    }
    std::printf(
        "\nLoad and memory (MiB, RSS / PSS of this process: before the load, with the model "
        "loaded, after it recognised every take)\n\n"
        "| model | load | no model | loaded | after the takes |\n|---|---|---|---|---|\n");
    for (const auto& line : memory) std::printf("%s\n", line.c_str());
    return status;
}
