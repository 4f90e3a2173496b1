// transcribe_local against whisper.cpp's own whisper-cli: same fixture model
// (real tiny architecture), same audio (whisper.cpp's 11 s speech sample),
// same greedy settings and thread count. transcribe_local runs cold (the
// model loaded for every call, as whisper-cli does) and warm (the model held
// between calls). Also the model's load time alone and the memory of a
// transcription and of a held model. Prints figures; asserts nothing.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include <whisper.h>

#include "model_hashes.hpp"
#include "stats.hpp"
#include "sys/process.hpp"
#include "transcribe/transcribe_local.hpp"
#include "whisper/cpu_backend.hpp"
#include "whisper/transcribe_file.hpp"

namespace fs = std::filesystem;
using namespace quedra;
using bench::median;
using bench::seconds_since;
using Clock = std::chrono::steady_clock;

// The phases run in an order that matters: memory is read before the first model load, the cold
// runs come while nothing is held, and the warm runs come last because they leave a model in
// memory until the keep period is set back to zero.
int main() {
    constexpr int runs = 5;
    const std::string model = QUEDRA_FIXTURE_DIR "/bench/ggml-tiny-hola-mundo.bin";
    const std::string audio = QUEDRA_JFK_WAV;
    // At most 4 threads: 16 hardware threads give 4, 2 give 2. Just the whisper-cli command lines
    // receive this number; transcribe_local is called without it, so the comparison is fair only
    // while both use the same count.
    const int threads = std::min(4, static_cast<int>(std::thread::hardware_concurrency()));

    const fs::path data =
        fs::temp_directory_path() / ("quedra-bench-" + std::to_string(::getpid()));
    fs::create_directories(data / "quedra/models");
    fs::create_symlink(model, data / "quedra/models/ggml-tiny.bin");
    ::setenv("XDG_DATA_HOME", data.c_str(), 1);
    const std::string base_model = QUEDRA_FIXTURE_DIR "/bench/ggml-base-hola-mundo.bin";
    // The base fixture may be missing at this point, which is harmless because a file that cannot
    // be opened is left out of the list. Hashing reads each file to its end, so the cold runs
    // below usually find the model in the page cache: cold means not loaded, not read from disk.
    bench::name_model_hashes({{"tiny", model}, {"base", base_model}});

    // Cold first: every call loads the model and frees it.
    auto& held = engine::held_models();
    held.set_keep({.period = std::chrono::seconds(0)});
    const double rss_idle = bench::current_rss_mib();
    // The peak never falls during the life of a process, so it has to be read before the first
    // transcription. Current memory can fall again, which is why it is tracked separately.
    const double rss_before = bench::peak_rss_mib();
    // This call is left out of the timings, so work done once per process does not weigh on the
    // medians.
    auto first = transcribe::transcribe_local(audio, "tiny", "en");
    if (!first) {
        std::fprintf(stderr, "transcribe_local failed: %s\n", first.error().c_str());
        return 1;
    }
    const double rss_after = bench::peak_rss_mib();
    const double rss_freed = bench::current_rss_mib();

    std::vector<double> loads;
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        // Loads the weights without a recognition state, so the figure leaves out what a state
        // costs. The timer stops before the context is freed.
        whisper_context* ctx =
            whisper_init_from_file_with_params_no_state(model.c_str(), whisper::model_params());
        loads.push_back(seconds_since(start));
        whisper_free(ctx);
    }

    // whisper-cli with the settings transcribe_local uses (no GPU, no flash
    // attention, greedy best-of 1), and with its own default of flash
    // attention on, for information.
    const auto cli_for = [&](const std::string& program) {
        return std::vector<std::string>{program,
                                        "-m",
                                        model,
                                        "-f",
                                        audio,
                                        "-l",
                                        "en",
                                        "-t",
                                        std::to_string(threads),
                                        "-bs",
                                        "1",
                                        "-bo",
                                        "1",
                                        "-ng",
                                        "-nfa",
                                        "--no-prints",
                                        "-otxt",
                                        "-of",
                                        "-"};
    };
    const std::vector<std::string> cli = cli_for(QUEDRA_WHISPER_CLI);
    // The same whisper-cli built with -march=native (bench/run builds it).
    const char* native_env = std::getenv("QUEDRA_NATIVE_WHISPER_CLI");
    // An unset variable becomes an empty path, which turns have_native off. The native command
    // line is still built in that case but never run.
    const std::string native_program = native_env ? native_env : "";
    const bool have_native = !native_program.empty() && fs::exists(native_program);
    const std::vector<std::string> cli_native = cli_for(native_program);
    std::vector<std::string> cli_fa = cli;
    // This relies on -nfa being in the list above: if find returned the end, erasing there would
    // be undefined behaviour.
    cli_fa.erase(std::find(cli_fa.begin(), cli_fa.end(), "-nfa"));
    std::vector<double> ours, theirs, theirs_fa, native;
    for (int i = 0; i < runs; ++i) {  // interleaved, so load changes hit both
        auto start = Clock::now();
        auto text = transcribe::transcribe_local(audio, "tiny", "en");
        ours.push_back(seconds_since(start));
        start = Clock::now();
        // This time covers the whole child process, from its start through the model load to its
        // exit, while transcribe_local runs inside a process that is already up.
        auto ran = sys::run(cli);
        theirs.push_back(seconds_since(start));
        start = Clock::now();
        auto ran_fa = sys::run(cli_fa);
        theirs_fa.push_back(seconds_since(start));
        // Starts true so that the check below passes when there is no native build to run.
        bool native_ok = true;
        if (have_native) {
            start = Clock::now();
            auto ran_native = sys::run(cli_native);
            native.push_back(seconds_since(start));
            native_ok = ran_native && ran_native->status.success();
        }
        if (!text || !ran || !ran->status.success() || !ran_fa || !ran_fa->status.success() ||
            !native_ok) {
            std::fprintf(stderr, "a run failed\n");
            return 1;
        }
    }

    // Warm: the model stays loaded between calls.
    held.set_keep({.forever = true});
    std::vector<double> warm;
    // One call more than runs: with 5 runs there are 6 calls, and dropping the first leaves 5
    // times for the median.
    for (int i = 0; i <= runs; ++i) {
        const auto start = Clock::now();
        auto text = transcribe::transcribe_local(audio, "tiny", "en");
        if (i > 0) warm.push_back(seconds_since(start));  // the first one loads
        if (!text) {
            std::fprintf(stderr, "a warm run failed: %s\n", text.error().c_str());
            return 1;
        }
    }
    // Read while the model is still held; the second reading, after the keep period drops to zero,
    // shows how much memory came back.
    const double rss_warm = bench::current_rss_mib();
    held.set_keep({.period = std::chrono::seconds(0)});
    const double rss_after_free = bench::current_rss_mib();

    // The base-architecture fixture held, when bench/run has written it.
    double rss_base = 0, rss_base_freed = 0;
    std::vector<double> base_warm;
    if (fs::exists(base_model)) {
        fs::create_symlink(base_model, data / "quedra/models/ggml-base.bin");
        // The keep period was set to zero above, so without this line the base calls would be cold
        // as well.
        held.set_keep({.forever = true});
        for (int i = 0; i <= runs; ++i) {
            const auto start = Clock::now();
            auto text = transcribe::transcribe_local(audio, "base", "en");
            if (i > 0) base_warm.push_back(seconds_since(start));
            if (!text) {
                std::fprintf(stderr, "a base run failed: %s\n", text.error().c_str());
                return 1;
            }
        }
        rss_base = bench::current_rss_mib();
        held.set_keep({.period = std::chrono::seconds(0)});
        rss_base_freed = bench::current_rss_mib();
    }
    // Removes the links, not the fixture models they point to.
    fs::remove_all(data);

    std::printf("threads                          %d\n", threads);
    // The CPU module ggml chose at run time, and what it was built with.
    std::printf("ggml CPU module                  %s\n", whisper::cpu_backend_module().c_str());
    std::printf("ggml CPU kernels                 %s\n", whisper_print_system_info());
    std::printf("model load (median of %d)         %.3f s\n", runs, median(loads));
    std::printf("transcribe_local cold (median of %d) %.3f s (model loaded for the call)\n", runs,
                median(ours));
    std::printf("transcribe_local warm (median of %d) %.3f s (model held)\n", runs, median(warm));
    std::printf("whisper-cli      (median of %d)   %.3f s\n", runs, median(theirs));
    // Below 1 means transcribe_local was faster. If whisper-cli takes 2.000 s, the target allows
    // up to 2.100 s; missing it changes the printed figure, not the exit code.
    std::printf("ratio cold transcribe_local/cli  %.3f (target <= 1.05)\n",
                median(ours) / median(theirs));
    if (have_native) {
        std::printf("whisper-cli -march=native        %.3f s\n", median(native));
        std::printf("ratio cold transcribe_local/native cli %.3f (target <= 1.05)\n",
                    median(ours) / median(native));
        // The warm side has no model load while whisper-cli still pays for one, so this ratio
        // carries no target.
        std::printf("ratio warm transcribe_local/native cli %.3f\n", median(warm) / median(native));
    } else {
        std::printf("whisper-cli -march=native        not built (bench/run builds it)\n");
    }
    std::printf("whisper-cli, flash attention on  %.3f s (not our setting; for information)\n",
                median(theirs_fa));
    std::printf("peak RSS: before %.1f MiB, after one transcription %.1f MiB (+%.1f)\n", rss_before,
                rss_after, rss_after - rss_before);
    std::printf("RSS: idle %.1f MiB, after a cold call %.1f, tiny held %.1f, freed again %.1f\n",
                rss_idle, rss_freed, rss_warm, rss_after_free);
    // Empty when the base fixture was missing. The test is needed because median indexes into its
    // values and must not be given an empty list.
    if (!base_warm.empty()) {
        std::printf(
            "base fixture: transcribe_local warm (median of %d) %.3f s; RSS held %.1f MiB, "
            "freed again %.1f\n",
            runs, median(base_warm), rss_base, rss_base_freed);
    }
    // For children the system reports the largest single process, not a sum, so this is the
    // highest peak among the whisper-cli variants that ran, flash attention and native included.
    std::printf("peak RSS of whisper-cli          %.1f MiB\n",
                bench::peak_rss_mib(RUSAGE_CHILDREN));
    return 0;
}
