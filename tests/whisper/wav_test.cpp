// Reading recordings: every sample width the reader supports, and the shapes
// that are refused.
#include <sndfile.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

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

// A real FLAC file of 1600 samples whose stream info then claims `frames`
// samples, the way a broken or hostile file can.
void write_flac_claiming(const fs::path& path, std::uint64_t frames) {
    SF_INFO info{};
    info.samplerate = 16000;
    info.channels = 1;
    info.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    // ASSERT returns from this helper only, so after a failure here the calling test goes on.
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    const std::vector<short> samples(1600, 1000);
    sf_write_short(file, samples.data(), static_cast<sf_count_t>(samples.size()));
    // Closing lets the encoder write the final stream info; if the file were patched before that,
    // the true count of 1600 would replace the claimed one.
    sf_close(file);
    // Stream info starts at byte 8; its bytes 10..17 hold, big-endian, the
    // rate (20 bits), channels (3), bits (5) and the sample count (36).
    std::fstream io(path, std::ios::in | std::ios::out | std::ios::binary);
    unsigned char bytes[8];
    io.seekg(18);
    io.read(reinterpret_cast<char*>(bytes), sizeof bytes);
    std::uint64_t packed = 0;
    for (unsigned char b : bytes) packed = packed << 8 | b;
    constexpr std::uint64_t count_mask = (std::uint64_t(1) << 36) - 1;
    // The bytes were joined most significant first, which puts the count in the lowest 36 bits.
    // frames must stay below 2^36, or it would spill into the sample width above it.
    packed = (packed & ~count_mask) | frames;
    for (int i = 7; i >= 0; --i, packed >>= 8) bytes[i] = static_cast<unsigned char>(packed);
    // A file stream needs a seek between reading and writing, and the eight bytes must go back
    // where they came from.
    io.seekp(18);
    io.write(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

// The process's address space now, in bytes.
rlim_t address_space_in_use() {
    std::ifstream statm("/proc/self/statm");
    rlim_t pages = 0;
    // The first field of statm is the total mapped size, counted in pages.
    statm >> pages;
    return pages * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE));
}

// Run in a child: whether the reader refuses the file with an error
// starting with `error` while the address space may grow by 256 MiB only. A
// reader that trusts the header dies there instead of answering.
bool refused_in_small_address_space(const fs::path& path, const std::string& error) {
    // RLIMIT_AS counts the mappings that exist already, so the limit starts from those. The extra
    // 256 MiB has room for 28800000 floats, about 110 MiB, but not for 2^30 floats, which take 4
    // GiB.
    const rlim_t limit = address_space_in_use() + (rlim_t(256) << 20);
    // The hard limit is lowered too, and an ordinary process cannot raise it again, so this must
    // not run in the test process itself.
    const rlimit small{limit, limit};
    ::setrlimit(RLIMIT_AS, &small);
    const auto samples = read_wav_mono_16k(path.string());
    if (samples) return false;
    // The parent gets only an exit code, so the unexpected message is printed here.
    if (!samples.error().starts_with(error))
        std::fprintf(stderr, "got: %s\n", samples.error().c_str());
    return samples.error().starts_with(error);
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
        // The tolerance leaves room for the coarsest width: one 8-bit step is 1/128, about 0.008.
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
        // 6 is the length of "{path}". In a row without that mark, find would return npos and
        // replace would throw.
        expected.replace(expected.find("{path}"), 6, path.string());
        EXPECT_EQ(samples.error(), expected);
    }
}

TEST(ReadWav, NotAWavFile) {
    const fs::path path = scratch("notes.wav");
    // The temporary stream closes at the end of this statement, so the text is in the file before
    // the reader opens it.
    std::ofstream(path) << "these are not samples";
    const auto samples = read_wav_mono_16k(path.string());
    ASSERT_FALSE(samples);
    EXPECT_THAT(samples.error(), ::testing::StartsWith("cannot open WAV " + path.string() + ": "));
    // The reason after the prefix may have any wording, but it must not be empty.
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
    // One second is 16000 samples of 2 bytes, 32000 bytes; cutting 16001 leaves 15999, an odd
    // number, so the last sample is cut in half as well.
    write_wav(path, {.seconds = 1.0, .cut_bytes = 16001});
    const auto samples = read_wav_mono_16k(path.string());
    ASSERT_FALSE(samples) << samples->size() << " samples read";
    EXPECT_EQ(samples.error(),
              "truncated WAV data: the header announces 32000 bytes of samples, the file holds "
              "15999");
}

TEST(ReadWav, ClaimedLengthIsCappedBeforeAnythingIsAllocated) {
    constexpr std::uint64_t cap = 30 * 60 * 16000;  // 30 minutes
    struct Row {
        const char* name;
        std::uint64_t claimed;
        std::string error;
    };
    // The seconds in the message are rounded down: 1073741824 / 16000 is 67108.86, and one sample
    // past the limit still reads as 1800 s.
    const Row rows[] = {
        {"2^30 samples", std::uint64_t(1) << 30,
         "WAV too long: the header announces 1073741824 samples (67108 s), the limit is 1800 s"},
        {"one past the limit", cap + 1,
         "WAV too long: the header announces 28800001 samples (1800 s), the limit is 1800 s"},
        // At the limit the file is read, and holds less than it claims.
        {"at the limit", cap, "unexpected end of WAV data: read 1600 of 28800000 samples"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const fs::path path = scratch("claims.flac");
        write_flac_claiming(path, row.claimed);
        // The lowered limit stays in the child process. _Exit ends it at once, without destructors
        // or exit handlers, and 0 means refused with the expected error. A child killed by a
        // failed allocation does not exit with 0, so the row fails. The empty pattern accepts
        // whatever was printed.
        EXPECT_EXIT(std::_Exit(refused_in_small_address_space(path, row.error) ? 0 : 1),
                    ::testing::ExitedWithCode(0), "");
    }
}
