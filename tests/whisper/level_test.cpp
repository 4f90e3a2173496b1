// The silence rule on real recordings: sox noise and espeak-ng speech made at
// test time, and digital silence and a take shorter than the hold threshold.
#include <cstdint>

#include <gtest/gtest.h>

#include "support/test_env.hpp"
#include "sys/process.hpp"
#include "whisper/level.hpp"

namespace quedra::whisper {
namespace {

// An ASSERT here leaves only this helper, not the test that called it, so a failed command is
// reported with its full command line and the test carries on to its own checks.
void run_ok(const std::vector<std::string>& argv) {
    std::string line;
    for (const auto& a : argv) line += a + " ";
    auto ran = sys::run(argv);
    ASSERT_TRUE(ran && ran->status.success()) << line;
}

TEST(Level, NoiseAndSilenceAreNotHeardQuietSpeechIs) {
    testenv::TempDir dir;
    const std::string speech22k = dir.path() + "/speech22k.wav";
    run_ok({"espeak-ng", "-v", "es", "-a", "10", "-w", speech22k,
            "hola, esto es una prueba de dictado"});
    // sox applies format options to the file named after them, so these go between the input and
    // the output path, with the effect last. Each take thus comes out as 16 kHz mono 16-bit,
    // whatever the input's rate.
    const std::vector<std::string> to16k = {"-r", "16000", "-c", "1", "-b", "16"};
    auto sox = [&](std::vector<std::string> in, const std::string& out,
                   std::vector<std::string> effect) {
        std::vector<std::string> argv{"sox"};
        argv.insert(argv.end(), in.begin(), in.end());
        argv.insert(argv.end(), to16k.begin(), to16k.end());
        argv.push_back(dir.path() + "/" + out);
        argv.insert(argv.end(), effect.begin(), effect.end());
        run_ok(argv);
    };
    sox({speech22k}, "quiet_speech.wav", {});
    sox({"-n"}, "silence.wav", {"trim", "0", "2"});
    sox({"-n"}, "pink_noise.wav", {"synth", "2", "pinknoise", "vol", "0.01"});
    sox({"-n"}, "white_noise.wav", {"synth", "2", "whitenoise", "vol", "0.01"});
    // At 16 kHz, 0.12 s is 1920 samples, or six loud 20 ms frames. Five are enough in a longer
    // take, so it is the take's short length that must make this one unheard.
    sox({"-n"}, "short_tone.wav", {"synth", "0.12", "sine", "440", "vol", "0.5"});
    sox({"-n"}, "loud_noise.wav", {"synth", "2", "whitenoise", "vol", "0.1"});

    const struct {
        const char* file;
        bool heard;
    } cases[] = {
        {"quiet_speech.wav", true}, {"silence.wav", false},    {"pink_noise.wav", false},
        {"white_noise.wav", false}, {"short_tone.wav", false}, {"loud_noise.wav", true},
    };
    for (const auto& c : cases) {
        auto heard = take_is_heard(dir.path() + "/" + c.file);
        ASSERT_TRUE(heard) << c.file << ": " << heard.error();
        EXPECT_EQ(*heard, c.heard) << c.file;
    }
}

TEST(Level, TheThresholdNeedsAHundredMillisecondsOfLoudFrames) {
    // 1 s of silence with a square-wave burst filling n whole 20 ms frames.
    for (const auto& [frames, heard] : std::vector<std::pair<int, bool>>{{4, false}, {5, true}}) {
        // The burst starts at sample 3200, a multiple of 320, so it fills whole frames: four make
        // 80 ms and five make 100 ms. The sign flips every 18 samples, a tone of about 444 Hz.
        std::vector<float> samples(16000, 0.0f);
        for (int i = 0; i < frames * 320; ++i) samples[3200 + i] = (i / 18) % 2 ? 0.5f : -0.5f;
        EXPECT_EQ(is_heard(samples), heard) << frames << " frames";
    }
}

// A take file is judged a block at a time (a waiting transcription holds no
// audio): the same answer as over the whole take, also for loud frames that
// a block's end cuts in two (blocks of 4096 samples; frame 12 straddles
// the first end).
TEST(Level, ATakeFileReadInBlocksIsJudgedAsAWhole) {
    testenv::TempDir dir;
    const auto write_take = [&](const std::string& name, const std::vector<float>& samples) {
        std::string pcm;
        for (float f : samples) {
            const auto v = static_cast<std::int16_t>(f * 32767.0f);
            pcm.push_back(static_cast<char>(v & 0xff));
            pcm.push_back(static_cast<char>((v >> 8) & 0xff));
        }
        const auto u32 = [](std::uint32_t v) {
            return std::string{static_cast<char>(v), static_cast<char>(v >> 8),
                               static_cast<char>(v >> 16), static_cast<char>(v >> 24)};
        };
        // The two literals holding zero bytes need their explicit length of 4, or the string would
        // end at the first zero. The sizes follow from the samples: 8 s gives 256000 data bytes
        // and a RIFF size of 256036.
        const std::string header = "RIFF" + u32(36 + pcm.size()) + "WAVEfmt " + u32(16) +
                                   std::string("\x01\x00\x01\x00", 4) + u32(16000) + u32(32000) +
                                   std::string("\x02\x00\x10\x00", 4) + "data" + u32(pcm.size());
        testenv::write_file(dir / name, header + pcm);
        return dir.path() + "/" + name;
    };
    const struct {
        const char* name;
        // Counted in 320-sample frames. From frame 10, five frames cover samples 3200 to 4799,
        // across the block end at 4096. If the cut frame 12 were lost, only four would count and
        // the answer would turn false.
        std::size_t first_frame;
        int frames;
    } cases[] = {
        {"four frames across the block's end", 10, 4},
        {"five frames across the block's end", 10, 5},
        {"five frames in the second block", 300, 5},
        {"five frames at the start", 0, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<float> samples(16000 * 8, 0.0f);
        for (std::size_t i = 0; i < std::size_t(c.frames) * 320; ++i)
            samples[c.first_frame * 320 + i] = (i / 18) % 2 ? 0.5f : -0.5f;
        const auto heard = take_is_heard(write_take("take.wav", samples));
        ASSERT_TRUE(heard) << heard.error();
        // Comparing with is_heard shows that blocks change nothing. The fixed expectation after it
        // catches both being wrong in the same way.
        EXPECT_EQ(*heard, is_heard(samples));
        EXPECT_EQ(*heard, c.frames >= 5);
    }
}

TEST(Level, AnUnreadableTakeIsAnError) {
    testenv::TempDir dir;
    testenv::write_file(dir / "bad.wav", "not a wav");
    // This checks that the result holds an error. A take judged silent would be a success holding
    // false, and would fail here.
    EXPECT_FALSE(take_is_heard(dir.path() + "/bad.wav"));
}

}  // namespace
}  // namespace quedra::whisper
