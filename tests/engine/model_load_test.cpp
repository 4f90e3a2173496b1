// Loading damaged model files: the model reader refuses each before
// whisper.cpp sees it, the process lives on, and the next good file loads
// and recognises.
#include <unistd.h>

#include <filesystem>

#include <ggml.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/model_cache.hpp"
#include "fixtures/damaged_model.hpp"
#include "fixtures/wav_file.hpp"
#include "model_manager/model_file.hpp"
#include "support/fixture_models.hpp"
#include "support/test_env.hpp"
#include "whisper/cpu_backend.hpp"
#include "whisper/transcribe_file.hpp"
#include "whisper/wav.hpp"

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

// The process id in the name keeps test runs going on at the same time out of each other's files.
// Within one process each call gives the same folder, and a folder already there is accepted.
fs::path load_scratch() {
    const fs::path dir = fs::temp_directory_path() / ("quedra-ml-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    return dir;
}

// The static is filled on the first call, by writing the wav file and reading it back; later calls
// reuse the samples. The file itself stays on disk under the name tone.wav.
const std::vector<float>& load_tone() {
    static const std::vector<float> samples = [] {
        const std::string path = (load_scratch() / "tone.wav").string();
        quedra::fixtures::write_wav(path, {.seconds = 2.0});
        return *quedra::whisper::read_wav_mono_16k(path);
    }();
    return samples;
}

// Looks for the exact name. A case renamed in the fixtures throws here and fails the calling test.
quedra::fixtures::Damage damage_named(const std::string& name) {
    for (auto& damage : quedra::fixtures::model_damages()) {
        if (damage.name == name) return damage;
    }
    throw std::runtime_error("no damage " + name);
}

}  // namespace

TEST(ModelLoad, DamagedFilesAreRefusedAndTheNextGoodFileRecognises) {
    quedra::engine::ModelCache cache;
    // Each round overwrites this one path, so the cache meets the same name with new content again
    // and again.
    const fs::path file = load_scratch() / "ggml-tiny.bin";
    for (const auto& damage : quedra::fixtures::model_damages()) {
        SCOPED_TRACE(damage.name);
        quedra::fixtures::write_damaged(quedra::fixtures::hola_mundo, file, damage);
        auto lease = cache.acquire(file.string());
        if (damage.reason.empty()) {
            // Sound structure, other weights: whisper.cpp loads it (only the
            // catalogue's hash tells it from the published file).
            EXPECT_TRUE(lease) << lease.error();
            continue;
        }
        ASSERT_FALSE(lease);
        EXPECT_THAT(lease.error(), StartsWith("modelo no válido " + file.string() + ": "));
        EXPECT_THAT(lease.error(), HasSubstr(damage.reason));
        // In later rounds a model from the round before was still held when this load began, so an
        // empty path also shows that the refused load left no older model in place.
        EXPECT_EQ(cache.held_path(), std::nullopt);

        // And straight after it, the good file, through the same cache.
        auto good = cache.acquire(quedra::fixtures::hola_mundo);
        ASSERT_TRUE(good) << good.error();
        const auto text = good->recognise(load_tone(), {.language = "es"});
        ASSERT_TRUE(text) << text.error();
        EXPECT_EQ(*text, "hola mundo");
    }
    fs::remove(file);
}

TEST(ModelLoad, TranscribeFileRefusesADamagedModel) {
    const fs::path model = load_scratch() / "cut.bin";
    quedra::fixtures::write_damaged(quedra::fixtures::hola_mundo, model,
                                    damage_named("file cut at 96 %"));
    const std::string wav = (load_scratch() / "tone.wav").string();
    // Called only for the wav file it leaves in the scratch folder; without it this test run alone
    // would name a file that does not exist.
    load_tone();
    const auto text = quedra::whisper::transcribe_file(model.string(), wav, "es");
    ASSERT_FALSE(text);
    EXPECT_THAT(text.error(), StartsWith("modelo no válido " + model.string() + ": "));
}

TEST(ModelLoad, WhisperCppAloneEndsTheProcessOnAnUnknownWeightType) {
    // Why the reader exists: the same file handed to whisper.cpp directly.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The threadsafe style starts the test binary again for the child, which runs this test from
    // its top. It has its own process id, so it writes the model into a scratch folder of its own
    // and loads the backend itself.
    const fs::path model = load_scratch() / "ftype.bin";
    quedra::fixtures::write_damaged(quedra::fixtures::hola_mundo, model,
                                    damage_named("weight type out of range (the header's ftype)"));
    ASSERT_TRUE(quedra::whisper::load_cpu_backend());
    // ggml would attach a debugger to print where it stopped.
    quedra::testenv::ScopedEnv quiet("GGML_NO_BACKTRACE", "1");
    // Passes only if the child dies and its stderr contains GGML_ASSERT. If the load returned,
    // even with an error, the child would live on and the test would fail.
    EXPECT_DEATH(
        {
            whisper_context* ctx = whisper_init_from_file_with_params_no_state(
                model.c_str(), quedra::whisper::model_params());
            whisper_free(ctx);
        },
        "GGML_ASSERT");
}

TEST(ModelLoad, TheReaderKnowsGgmlsTypes) {
    // Stops at once when the counts differ, as the loop compares the two tables number by number.
    ASSERT_EQ(quedra::model_manager::ggml_type_count, GGML_TYPE_COUNT);
    for (int t = 0; t < GGML_TYPE_COUNT; ++t) {
        SCOPED_TRACE(t);
        const auto type = static_cast<ggml_type>(t);
        const auto info = quedra::model_manager::ggml_type_info(t);
        // ggml gives block size 0 to numbers whose type it has dropped; the reader must not know
        // those either.
        if (ggml_blck_size(type) == 0) {
            EXPECT_EQ(info, std::nullopt);
            continue;
        }
        ASSERT_TRUE(info);
        EXPECT_EQ(info->name, ggml_type_name(type));
        EXPECT_EQ(info->block, ggml_blck_size(type));
        EXPECT_EQ(static_cast<std::size_t>(info->bytes), ggml_type_size(type));
    }
}
