// The memory of a burst of transcriptions: 50 takes queued at once (as a
// page that sends every take it has without waiting, or a script at the
// bridge, would) against 2, with the real tiny and base architectures. Each
// figure comes from a process of its own (this program run again with
// --takes N --model NAME), since a peak is only ever raised. The waiting
// transcriptions hold their take's path, not its audio, and wait for the
// model's one recognition state, so 50 should peak where 2 do.
// Prints figures; asserts nothing.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "fixtures/wav_file.hpp"
#include "stats.hpp"
#include "sys/process.hpp"
#include "transcribe/transcribe_local.hpp"

namespace fs = std::filesystem;
using namespace quedra;

namespace {

// One burst in this process: `takes` transcriptions of `takes` files of
// 5 s each, all started at once; prints "<peak RSS MiB> <seconds> <states>".
int run_burst(int takes, const std::string& model) {
    const std::string file = QUEDRA_FIXTURE_DIR "/bench/ggml-" + model + "-hola-mundo.bin";
    if (!fs::exists(file)) {
        std::fprintf(stderr, "%s is missing (bench/run writes it)\n", file.c_str());
        return 1;
    }
    const fs::path root =
        fs::temp_directory_path() / ("quedra-bench-burst-" + std::to_string(::getpid()));
    fs::create_directories(root / "quedra/models");
    fs::create_symlink(file, root / ("quedra/models/ggml-" + model + ".bin"));
    ::setenv("XDG_DATA_HOME", root.c_str(), 1);
    std::vector<std::string> paths;
    for (int i = 0; i < takes; ++i) {
        paths.push_back((root / ("take-" + std::to_string(i) + ".wav")).string());
        fixtures::write_wav(paths.back(), {.seconds = 5.0});
    }

    const auto start = std::chrono::steady_clock::now();
    std::vector<std::future<Result<std::string>>> answers;
    for (const auto& path : paths) {
        answers.push_back(std::async(std::launch::async, [&path, &model] {
            return transcribe::transcribe_local(path, model, "es");
        }));
    }
    int failed = 0;
    for (auto& answer : answers) {
        auto text = answer.get();
        if (!text) {
            std::fprintf(stderr, "a transcription failed: %s\n", text.error().c_str());
            ++failed;
        }
    }
    const double seconds = bench::seconds_since(start);
    fs::remove_all(root);
    if (failed) return 1;
    std::printf("%.1f %.1f %d\n", bench::peak_rss_mib(), seconds,
                engine::held_models().state_count());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::string(argv[1]) == "--takes")
        return run_burst(std::atoi(argv[2]), argv[4]);

    const std::string self = fs::read_symlink("/proc/self/exe").string();
    std::printf("%-6s %6s %16s %10s %7s\n", "model", "takes", "peak RSS (MiB)", "seconds",
                "states");
    for (const char* model : {"tiny", "base"}) {
        for (int takes : {2, 50}) {
            auto ran = sys::run({self, "--takes", std::to_string(takes), "--model", model});
            if (!ran || !ran->status.success()) {
                std::fprintf(stderr, "the %s burst of %d failed: %s\n", model, takes,
                             ran ? ran->error_text().c_str() : ran.error().c_str());
                return 1;
            }
            double peak = 0, seconds = 0;
            int states = 0;
            if (std::sscanf(ran->output.c_str(), "%lf %lf %d", &peak, &seconds, &states) != 3) {
                std::fprintf(stderr, "unreadable figures: %s\n", ran->output.c_str());
                return 1;
            }
            std::printf("%-6s %6d %16.1f %10.1f %7d\n", model, takes, peak, seconds, states);
        }
    }
    return 0;
}
