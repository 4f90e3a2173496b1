// whisper::transcribe_file on fixture models with the real tiny architecture
// (real weights cannot be downloaded here: the fixtures are shaped to say a
// known text whatever the audio) and on whisper.cpp's own speech sample.
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fixtures/wav_file.hpp"
#include "whisper/transcribe_file.hpp"

namespace fs = std::filesystem;
using quedra::fixtures::write_wav;
using quedra::whisper::transcribe_file;

namespace {

const std::string hola_mundo = QUEDRA_FIXTURE_DIR "/ggml-tiny-hola-mundo.bin";
const std::string three_segments = QUEDRA_FIXTURE_DIR "/ggml-tiny-three-segments.bin";
const std::string silent = QUEDRA_FIXTURE_DIR "/ggml-tiny-silent.bin";
const std::string jfk = QUEDRA_JFK_WAV;

std::string scratch(const std::string& name) {
    const fs::path dir = fs::temp_directory_path() / ("quedra-tf-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    return (dir / name).string();
}

std::string tone_wav() {
    static const std::string path = [] {
        const std::string p = scratch("tone.wav");
        write_wav(p, {.seconds = 2.0});
        return p;
    }();
    return path;
}

}  // namespace

TEST(TranscribeFile, FixtureTextsWithSegmentJoining) {
    struct Row {
        const char* name;
        std::string model;
        std::string audio;
        std::optional<std::string> language;
        std::string text;
    };
    const Row rows[] = {
        {"speech sample, detected language", hola_mundo, jfk, std::nullopt, "hola mundo"},
        // Segments "Hola", " " and "mundo.": the empty one still adds its space.
        {"three segments", three_segments, tone_wav(), " es ", "Hola  mundo."},
        {"no segment at all", silent, tone_wav(), "  auto ", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto text = transcribe_file(row.model, row.audio, row.language);
        ASSERT_TRUE(text) << text.error();
        EXPECT_EQ(*text, row.text);
    }
}

TEST(TranscribeFile, InitialPromptReachesRecognition) {
    // The fixture says " hola Quedra" when six prompt tokens move the start.
    const auto text = transcribe_file(hola_mundo, tone_wav(), "es", {.initial_prompt = " Quedra "});
    ASSERT_TRUE(text) << text.error();
    EXPECT_EQ(*text, "hola Quedra");
}

TEST(TranscribeFile, TranslateTaskReachesRecognition) {
    // The fixture answers the translate task with another first word.
    const struct {
        const char* name;
        quedra::whisper::Extras extras;
        std::string text;
    } rows[] = {
        {"transcribe", {}, "hola mundo"},
        {"translate", {.initial_prompt = "", .translate = true}, "hello mundo"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto text = transcribe_file(hola_mundo, tone_wav(), "es", row.extras);
        ASSERT_TRUE(text) << text.error();
        EXPECT_EQ(*text, row.text);
    }
}

TEST(TranscribeFile, Failures) {
    // The first megabyte of a good model, as a download cut short leaves it.
    const std::string garbage = scratch("cut.bin");
    {
        std::ifstream in(hola_mundo, std::ios::binary);
        std::vector<char> head(1 << 20);
        in.read(head.data(), static_cast<std::streamsize>(head.size()));
        std::ofstream(garbage, std::ios::binary).write(head.data(), in.gcount());
    }
    const std::string stereo = scratch("stereo.wav");
    write_wav(stereo, {.channels = 2});
    const std::string header_only = scratch("header-only.wav");
    write_wav(header_only, {.seconds = 0});
    const std::string missing = scratch("missing.wav");

    struct Row {
        const char* name;
        std::string model;
        std::string audio;
        std::string error;
    };
    const Row rows[] = {
        {"model missing", scratch("missing.bin"), tone_wav(),
         "model file not found: " + scratch("missing.bin")},
        {"audio missing", hola_mundo, missing, "audio file not found: " + missing},
        {"stereo before the model is loaded", garbage, stereo,
         "expected mono WAV, got 2 channels (path: " + stereo + ")"},
        {"model that does not load", garbage, tone_wav(),
         "failed to load model " + garbage + ": Failed to create a new whisper context."},
        {"no samples", hola_mundo, header_only,
         "whisper inference failed: Input sample buffer was empty."},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto text = transcribe_file(row.model, row.audio, std::nullopt);
        ASSERT_FALSE(text);
        EXPECT_EQ(text.error(), row.error);
    }
}

TEST(RecognitionSettings, Language) {
    struct Row {
        std::optional<std::string> given;
        const char* code;
    };
    const Row rows[] = {
        {std::nullopt, "auto"}, {"", "auto"}, {"   ", "auto"}, {"auto", "auto"},
        {"  auto ", "auto"},    {"es", "es"}, {" es ", "es"},  {"\ten\n", "en"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.given.value_or("(absent)"));
        EXPECT_EQ(quedra::whisper::recognition_language(row.given), row.code);
    }
}

TEST(RecognitionSettings, ExactlyTheListedChanges) {
    const auto defaults = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
    const std::string language = "es", prompt;
    const auto params = quedra::whisper::recognition_params(language, prompt, false);
    EXPECT_EQ(params.strategy, WHISPER_SAMPLING_GREEDY);
    EXPECT_EQ(params.greedy.best_of, 1);
    EXPECT_FALSE(params.single_segment);
    EXPECT_FALSE(params.print_special);
    EXPECT_FALSE(params.print_progress);
    EXPECT_FALSE(params.print_realtime);
    EXPECT_FALSE(params.print_timestamps);
    EXPECT_FALSE(params.translate);
    EXPECT_STREQ(params.language, "es");
    EXPECT_EQ(params.initial_prompt, nullptr);
    // Library defaults stay: threads, no earlier text as context, blank
    // suppression, temperature fallback, no voice-activity filter.
    EXPECT_EQ(params.n_threads, defaults.n_threads);
    EXPECT_EQ(params.no_context, defaults.no_context);
    EXPECT_TRUE(params.no_context);
    EXPECT_TRUE(params.suppress_blank);
    EXPECT_EQ(params.temperature_inc, defaults.temperature_inc);
    EXPECT_FALSE(params.vad);
    EXPECT_EQ(params.offset_ms, 0);
    EXPECT_EQ(params.duration_ms, 0);

    const std::string vocabulary = "Quedra, whisper";
    const auto extended = quedra::whisper::recognition_params(language, vocabulary, true);
    EXPECT_TRUE(extended.translate);
    EXPECT_STREQ(extended.initial_prompt, "Quedra, whisper");
}

TEST(RecognitionSettings, ModelLoadsOnTheCpuOnly) {
    const auto params = quedra::whisper::model_params();
    EXPECT_FALSE(params.use_gpu);
    EXPECT_FALSE(params.flash_attn);
    EXPECT_EQ(params.gpu_device, 0);
    EXPECT_FALSE(params.dtw_token_timestamps);
    EXPECT_EQ(params.dtw_mem_size, whisper_context_default_params().dtw_mem_size);
}

TEST(WhisperErrors, Descriptions) {
    EXPECT_EQ(quedra::whisper::describe_whisper_error(-1),
              "Failed to calculate the spectrogram for some reason.");
    EXPECT_EQ(quedra::whisper::describe_whisper_error(-7),
              "Generic whisper error. Varies depending on the function. Error code: -7");
}
