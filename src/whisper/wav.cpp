#include "whisper/wav.hpp"

#include <sndfile.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>

namespace quedra::whisper {

namespace {

struct SndfileCloser {
    void operator()(SNDFILE* file) const { sf_close(file); }
};
using SndfileHandle = std::unique_ptr<SNDFILE, SndfileCloser>;

constexpr int required_rate = 16000;

// The longest recording read: 30 minutes, fifteen times the recorder's
// limit. A header may claim any length (a FLAC stream info, a WAV written by
// a writer that never fixed its header); the samples are read in blocks, so
// memory follows what the file holds, never what it claims.
constexpr sf_count_t max_seconds = 30 * 60;
constexpr sf_count_t max_frames = max_seconds * required_rate;
constexpr sf_count_t read_block = 1 << 16;
// read_wav_blocks' block: small, since many takes may be read at once.
constexpr sf_count_t stream_block = 4096;

// Writers that do not know the length yet announce about 2 GiB and fix the
// header when they finish; such a header is not taken as a promise.
constexpr std::uint32_t unknown_length = 0x7ffff000;

std::uint32_t le32(const unsigned char* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}

// The bytes a RIFF WAV file's data chunk announces beyond the end of the
// file, if any. libsndfile reads such a file silently up to its end; a
// recording cut short is refused instead of being half recognised.
std::optional<std::string> truncation(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    unsigned char riff[12];
    if (!in.read(reinterpret_cast<char*>(riff), sizeof riff) || std::memcmp(riff, "RIFF", 4) != 0 ||
        std::memcmp(riff + 8, "WAVE", 4) != 0) {
        return std::nullopt;
    }
    std::error_code error;
    const auto file_size = std::filesystem::file_size(path, error);
    if (error) return std::nullopt;
    unsigned char chunk[8];
    while (in.read(reinterpret_cast<char*>(chunk), sizeof chunk)) {
        const std::uint32_t size = le32(chunk + 4);
        if (std::memcmp(chunk, "data", 4) == 0) {
            const auto offset = static_cast<std::uint64_t>(in.tellg());
            const std::uint64_t present = file_size > offset ? file_size - offset : 0;
            if (size >= unknown_length || size <= present) return std::nullopt;
            return "truncated WAV data: the header announces " + std::to_string(size) +
                   " bytes of samples, the file holds " + std::to_string(present);
        }
        in.seekg(size + (size & 1), std::ios::cur);
    }
    return std::nullopt;
}

}  // namespace

namespace {

// The file opened for reading as floats, once the checks that need no
// sample have passed.
Result<SndfileHandle> open_checked(const std::string& path, SF_INFO& info) {
    using R = Result<SndfileHandle>;
    SndfileHandle file(sf_open(path.c_str(), SFM_READ, &info));
    if (!file) return R::failure("cannot open WAV " + path + ": " + sf_strerror(nullptr));
    if (info.channels != 1) {
        return R::failure("expected mono WAV, got " + std::to_string(info.channels) +
                          " channels (path: " + path + ")");
    }
    if (info.samplerate != required_rate) {
        return R::failure("expected 16000 Hz WAV, got " + std::to_string(info.samplerate) +
                          " Hz (path: " + path + ")");
    }

    if (auto cut = truncation(path)) return R::failure(*cut);

    if (info.frames > max_frames) {
        return R::failure("WAV too long: the header announces " + std::to_string(info.frames) +
                          " samples (" + std::to_string(info.frames / required_rate) +
                          " s), the limit is " + std::to_string(max_seconds) + " s (path: " + path +
                          ")");
    }

    // libsndfile scales integer PCM by 2^(bits-1) and passes float through.
    sf_command(file.get(), SFC_SET_NORM_FLOAT, nullptr, SF_TRUE);
    return file;
}

std::string short_read(SNDFILE* file, sf_count_t read, sf_count_t frames) {
    const int code = sf_error(file);
    return code != SF_ERR_NO_ERROR ? std::string(sf_strerror(file))
                                   : "unexpected end of WAV data: read " + std::to_string(read) +
                                         " of " + std::to_string(frames) + " samples";
}

}  // namespace

Result<std::vector<float>> read_wav_mono_16k(const std::string& path) {
    using R = Result<std::vector<float>>;
    SF_INFO info{};
    auto file = open_checked(path, info);
    if (!file) return R::failure(file.error());
    std::vector<float> samples;
    sf_count_t read = 0;
    while (read < info.frames) {
        const sf_count_t want = std::min(read_block, info.frames - read);
        samples.resize(static_cast<size_t>(read + want));
        const sf_count_t n = sf_readf_float(file->get(), samples.data() + read, want);
        if (n <= 0) break;
        read += n;
    }
    samples.resize(static_cast<size_t>(read));
    if (read < info.frames) return R::failure(short_read(file->get(), read, info.frames));
    return samples;
}

Status read_wav_blocks(const std::string& path,
                       const std::function<bool(std::span<const float>)>& sink) {
    SF_INFO info{};
    auto file = open_checked(path, info);
    if (!file) return failed_status(file.error());
    std::vector<float> block(static_cast<size_t>(std::min(stream_block, info.frames)));
    sf_count_t read = 0;
    while (read < info.frames) {
        const sf_count_t want = std::min(stream_block, info.frames - read);
        const sf_count_t n = sf_readf_float(file->get(), block.data(), want);
        if (n <= 0) break;
        read += n;
        if (!sink(std::span<const float>(block.data(), static_cast<size_t>(n)))) return ok_status();
    }
    if (read < info.frames) return failed_status(short_read(file->get(), read, info.frames));
    return ok_status();
}

}  // namespace quedra::whisper
