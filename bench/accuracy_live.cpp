/*
 * Plays a take back as a growing recording and asks the app's own transcription for its text.
 * offer_models_to_app comes first, since it changes the environment of the whole process to point
 * at the linked models. transcribe_as_recorded then writes the samples at real pace while
 * recognition watches the file, and transcribes the file once it is closed.
 */
#include "accuracy_live.hpp"

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <thread>

#include "fixtures/growing_take.hpp"
#include "model_hashes.hpp"
#include "transcribe/transcribe_local.hpp"

namespace quedra::bench {

namespace fs = std::filesystem;

namespace {

// arecord's own pace: a buffer of 50 ms at a time.
constexpr std::size_t chunk_samples = 800;
// 800 samples at 16000 a second last exactly 50 ms, so this and chunk_samples have to change
// together.
constexpr auto chunk_period = std::chrono::milliseconds(50);

void write_samples(std::ofstream& out, const float* from, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        // Full scale 1.0 becomes 32768, one more than 16 bits hold, and is clamped to 32767; -1.0
        // fits as -32768. The clamp has to precede the integer cast, which is undefined for values
        // out of range.
        const float scaled = std::round(from[i] * 32768.0f);
        out << fixtures::little_endian(static_cast<std::uint16_t>(static_cast<std::int16_t>(
                                           std::clamp(scaled, -32768.0f, 32767.0f))),
                                       2);
    }
    // Without this the samples would sit in the stream's buffer and reach the watcher late and in
    // uneven lumps.
    out.flush();
}

}  // namespace

Status offer_models_to_app(const std::string& models_dir, const std::string& folder) {
    std::error_code error;
    const fs::path store = fs::path(folder) / "quedra/models";
    fs::create_directories(store, error);
    if (error) return failed_status("cannot make " + store.string() + ": " + error.message());
    std::vector<std::pair<std::string, fs::path>> offered;
    for (const auto& entry : fs::directory_iterator(models_dir, error)) {
        const fs::path link = store / entry.path().filename();
        const std::string file = entry.path().filename().string();
        if (entry.path().extension() != ".bin") continue;
        // The 9 is "ggml-" (5) plus ".bin" (4): ggml-tiny.bin has 13 characters, which leaves the
        // 4 of "tiny".
        if (file.starts_with("ggml-"))
            offered.emplace_back(file.substr(5, file.size() - 9), entry.path());
        if (fs::exists(link)) continue;
        // A relative target would be resolved from the link's own folder, not the working
        // directory, hence the absolute path.
        fs::create_symlink(fs::absolute(entry.path()), link, error);
        if (error) return failed_status("cannot link " + link.string() + ": " + error.message());
    }
    // A folder that cannot be opened gives an empty iteration, so its error only shows here, after
    // the loop.
    if (error) return failed_status("cannot list " + models_dir + ": " + error.message());
    ::setenv("XDG_DATA_HOME", folder.c_str(), 1);
    bench::name_model_hashes(offered);
    return ok_status();
}

Result<std::string> transcribe_as_recorded(const std::vector<float>& samples,
                                           const std::string& take_path, const std::string& model,
                                           const std::string& lang, const std::string& vocabulary,
                                           engine::ModelCache& cache) {
    transcribe::LocalOptions options;
    if (!vocabulary.empty()) options.initial_prompt = vocabulary;
    {
        // The inner block closes the file before transcribe_local reads it.
        std::ofstream out(take_path, std::ios::binary | std::ios::trunc);
        if (!out) return Result<std::string>::failure("cannot write " + take_path);
        out << fixtures::recording_header();
        transcribe::recognise_while_recording(take_path, model, lang, options, cache);
        auto next = std::chrono::steady_clock::now();
        for (std::size_t at = 0; at < samples.size(); at += chunk_samples) {
            // Deadlines advance in fixed steps from the start, so time spent writing does not add
            // up as drift. The wait precedes the write because a chunk exists only once it has
            // been recorded: 2000 samples go out as 800, 800 and 400.
            next += chunk_period;
            std::this_thread::sleep_until(next);
            write_samples(out, samples.data() + at, std::min(chunk_samples, samples.size() - at));
        }
    }
    auto text = transcribe::transcribe_local(take_path, model, lang, options, cache);
    std::error_code ignored;
    fs::remove(take_path, ignored);
    return text;
}

}  // namespace quedra::bench
