// Reading a take while it is written: the header and the samples arrive in
// pieces, as arecord writes them.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "audio/take_tail.hpp"
#include "fixtures/growing_take.hpp"
#include "support/test_env.hpp"

namespace quedra::audio {
namespace {

using fixtures::little_endian;
using fixtures::recording_header;

// The stream closes at the end of the statement, so the bytes are in the file before the next
// read. Append mode creates the file on the first call and keeps what earlier calls wrote.
void append(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::app) << bytes;
}

TEST(TakeTail, SamplesArriveAsTheyAreWrittenHalfASampleWaits) {
    testenv::TempDir dir;
    const std::string path = dir.path() + "/take.wav";
    TakeTail tail(path);

    // A failed read is recorded here and becomes an empty vector, so an "empty" check below can't
    // hide an error.
    auto read = [&] {
        auto got = tail.read_new();
        EXPECT_TRUE(got) << got.error();
        return got ? *got : std::vector<float>{};
    };
    EXPECT_TRUE(read().empty()) << "no file yet";
    const std::string h = recording_header();
    append(path, h.substr(0, 20));
    EXPECT_TRUE(read().empty()) << "half a header";
    append(path, h.substr(20));
    EXPECT_TRUE(read().empty()) << "a header, no samples";
    // 16384 (half scale), -32768 (full scale) and half of 1.
    append(path, little_endian(16384, 2) + little_endian(0x8000, 2) + "\x01");
    // 16384 / 32768 = 0.5 and 0x8000 read as signed is -32768, so -1.0. The lone 0x01 is held
    // back, not dropped.
    EXPECT_EQ(read(), (std::vector<float>{0.5f, -1.0f}));
    // The high byte of the waiting sample: 01 00 is 1. A plain "\0" literal would append nothing.
    append(path, std::string(1, '\0'));
    EXPECT_EQ(read(), (std::vector<float>{1.0f / 32768}));
    EXPECT_TRUE(read().empty()) << "nothing new";

    // More than one read buffer at once.
    std::string many;
    // i stays below 32768, so no sample turns negative.
    for (int i = 0; i < 20000; ++i) many += little_endian(static_cast<std::uint16_t>(i), 2);
    append(path, many);
    const auto big = read();
    ASSERT_EQ(big.size(), 20000u);
    EXPECT_EQ(big[19999], 19999.0f / 32768);
    // 2 + 1 + 20000: the split sample counts once, the header not at all.
    EXPECT_EQ(tail.samples_read(), 20003u);
}

TEST(TakeTail, AFileThatIsNotOurTakeFailsForGood) {
    const struct {
        const char* name;
        std::string bytes;
        const char* error;
    } cases[] = {
        {"stereo", recording_header(2), "se esperaba PCM de 16 bits, mono, 16000 Hz"},
        {"44.1 kHz", recording_header(1, 44100), "se esperaba PCM de 16 bits, mono, 16000 Hz"},
        {"8 bits", recording_header(1, 16000, 8), "se esperaba PCM de 16 bits, mono, 16000 Hz"},
        {"not a WAV", std::string("OggS") + std::string(40, '\0'), "no es un WAV"},
    };
    testenv::TempDir dir;
    for (const auto& c : cases) {
        // One file per case, since append would add to an earlier case's bytes.
        const std::string path = dir.path() + "/" + c.name + ".wav";
        append(path, c.bytes);
        TakeTail tail(path);
        // The second read finds no new bytes and must still give the same error, not an empty
        // success.
        for (int attempt = 0; attempt < 2; ++attempt) {
            auto got = tail.read_new();
            ASSERT_FALSE(got) << c.name;
            EXPECT_EQ(got.error(), path + ": " + c.error) << c.name;
        }
    }
}

}  // namespace
}  // namespace quedra::audio
