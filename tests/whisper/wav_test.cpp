// Reading recordings: every sample width the reader supports, and the shapes
// that are refused.
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fixtures/wav_file.hpp"
#include "whisper/wav.hpp"

namespace fs = std::filesystem;
using quedra::fixtures::WavFormat;
using quedra::fixtures::write_wav;
using quedra::whisper::read_wav_mono_16k;

namespace {

fs::path scratch(const std::string& name) {
    const fs::path dir = fs::temp_directory_path() / ("quedra-wav-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    return dir / name;
}

}  // namespace

TEST(ReadWav, SampleEncodingsAreScaledToFullScaleOne) {
    struct Row {
        const char* name;
        int bits;
        bool is_float;
    };
    const Row rows[] = {
        {"8-bit", 8, false},   {"16-bit", 16, false}, {"24-bit", 24, false},
        {"32-bit", 32, false}, {"float", 32, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const fs::path path = scratch(std::string(row.name) + ".wav");
        WavFormat format;
        format.bits = row.bits;
        format.is_float = row.is_float;
        format.seconds = 0.5;
        format.amplitude = 0.5;
        write_wav(path, format);
        const auto samples = read_wav_mono_16k(path.string());
        ASSERT_TRUE(samples) << samples.error();
        ASSERT_EQ(samples->size(), 8000u);
        const float peak = *std::max_element(samples->begin(), samples->end());
        EXPECT_NEAR(peak, 0.5f, 0.01f);
        EXPECT_NEAR((*samples)[0], 0.0f, 0.01f);
    }
}

TEST(ReadWav, RefusedShapes) {
    struct Row {
        const char* name;
        WavFormat format;
        std::string error;  // {path} stands for the file's path
    };
    const Row rows[] = {
        {"stereo", {.channels = 2}, "expected mono WAV, got 2 channels (path: {path})"},
        {"44.1 kHz", {.rate = 44100}, "expected 16000 Hz WAV, got 44100 Hz (path: {path})"},
        {"stereo 44.1 kHz: channels first",
         {.channels = 2, .rate = 44100},
         "expected mono WAV, got 2 channels (path: {path})"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const fs::path path = scratch("refused.wav");
        write_wav(path, row.format);
        const auto samples = read_wav_mono_16k(path.string());
        ASSERT_FALSE(samples);
        std::string expected = row.error;
        expected.replace(expected.find("{path}"), 6, path.string());
        EXPECT_EQ(samples.error(), expected);
    }
}

TEST(ReadWav, NotAWavFile) {
    const fs::path path = scratch("notes.wav");
    std::ofstream(path) << "these are not samples";
    const auto samples = read_wav_mono_16k(path.string());
    ASSERT_FALSE(samples);
    EXPECT_THAT(samples.error(), ::testing::StartsWith("cannot open WAV " + path.string() + ": "));
    EXPECT_GT(samples.error().size(), ("cannot open WAV " + path.string() + ": ").size());
}

TEST(ReadWav, HeaderOnlyGivesNoSamples) {
    const fs::path path = scratch("empty.wav");
    write_wav(path, {.seconds = 0});
    const auto samples = read_wav_mono_16k(path.string());
    ASSERT_TRUE(samples) << samples.error();
    EXPECT_TRUE(samples->empty());
}

TEST(ReadWav, TruncatedData) {
    const fs::path path = scratch("truncated.wav");
    write_wav(path, {.seconds = 1.0, .cut_bytes = 16001});
    const auto samples = read_wav_mono_16k(path.string());
    ASSERT_FALSE(samples) << samples->size() << " samples read";
    EXPECT_EQ(samples.error(),
              "truncated WAV data: the header announces 32000 bytes of samples, the file holds "
              "15999");
}
