// The silence rule on real recordings: sox noise and espeak-ng speech made at
// test time, and digital silence and a take shorter than the hold threshold.
#include <gtest/gtest.h>

#include "support/test_env.hpp"
#include "sys/process.hpp"
#include "whisper/level.hpp"

namespace quedra::whisper {
namespace {

void run_ok(const std::vector<std::string>& argv) {
    // Joined just for the failure message; the program gets the arguments as a list.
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
    // sox applies format options to the file name that follows them, so these go right before the
    // output and convert the speech to 16 kHz mono.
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
    // At 0.12 s this loud tone fills six 20 ms frames, more than the five that the level rule
    // needs. It is refused for the length of the take, not for its level.
    sox({"-n"}, "short_tone.wav", {"synth", "0.12", "sine", "440", "vol", "0.5"});
    // The white noise from above at ten times the amplitude counts as heard: the rule measures
    // loudness and doesn't recognise speech.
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
        std::vector<float> samples(16000, 0.0f);
        // A frame is 320 samples at 16 kHz, and 3200 is ten frames, so the burst starts on a frame
        // boundary. Four frames make 80 ms and five make 100 ms. The sign flips every 18 samples,
        // a tone of about 444 Hz.
        for (int i = 0; i < frames * 320; ++i) samples[3200 + i] = (i / 18) % 2 ? 0.5f : -0.5f;
        EXPECT_EQ(is_heard(samples), heard) << frames << " frames";
    }
}

TEST(Level, AnUnreadableTakeIsAnError) {
    testenv::TempDir dir;
    testenv::write_file(dir / "bad.wav", "not a wav");
    // A take that is merely silent gives a result holding false, which would count as true here.
    // This expects no result at all.
    EXPECT_FALSE(take_is_heard(dir.path() + "/bad.wav"));
}

}  // namespace
}  // namespace quedra::whisper
