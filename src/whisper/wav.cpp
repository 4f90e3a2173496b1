#include "whisper/wav.hpp"

#include <sndfile.h>

#include <memory>

namespace quedra::whisper {

namespace {

struct SndfileCloser {
    void operator()(SNDFILE* file) const { sf_close(file); }
};
using SndfileHandle = std::unique_ptr<SNDFILE, SndfileCloser>;

constexpr int required_rate = 16000;

}  // namespace

Result<std::vector<float>> read_wav_mono_16k(const std::string& path) {
    using R = Result<std::vector<float>>;
    SF_INFO info{};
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

    // libsndfile scales integer PCM by 2^(bits-1) and passes float through.
    sf_command(file.get(), SFC_SET_NORM_FLOAT, nullptr, SF_TRUE);
    std::vector<float> samples(static_cast<size_t>(info.frames));
    sf_count_t read = 0;
    while (read < info.frames) {
        const sf_count_t n = sf_readf_float(file.get(), samples.data() + read, info.frames - read);
        if (n <= 0) break;
        read += n;
    }
    if (read < info.frames) {
        const int code = sf_error(file.get());
        return R::failure(code != SF_ERR_NO_ERROR
                              ? std::string(sf_strerror(file.get()))
                              : "unexpected end of WAV data: read " + std::to_string(read) +
                                    " of " + std::to_string(info.frames) + " samples");
    }
    return samples;
}

}  // namespace quedra::whisper
