#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sys/fd.hpp"
#include "sys/result.hpp"

namespace quedra::audio {

// Reads a take while arecord still writes it: first the WAV header (its
// sizes are only set when arecord ends, so they are not trusted), then the
// 16-bit samples as they come. The file is opened at the first read that
// finds a whole header; before that, and for a half-written sample, a read
// answers nothing new.
class TakeTail {
  public:
    explicit TakeTail(std::string path) : path_(std::move(path)) {}

    // The samples written since the last read, as floats in [-1, 1) (mono,
    // 16 kHz). Fails with "{path}: {reason}" when the file cannot be read or
    // its header is not 16-bit mono 16 kHz PCM, and for good after that.
    Result<std::vector<float>> read_new();

    // Whether the file has been deleted since it was opened (a discarded
    // take): nothing more will come.
    bool removed() const;

    // Samples answered so far.
    std::uint64_t samples_read() const { return consumed_ / 2; }

  private:
    Result<bool> read_header();

    std::string path_;
    sys::Fd fd_;
    std::uint64_t data_offset_ = 0;  // where the samples start; 0 before the header is read
    std::uint64_t consumed_ = 0;     // sample bytes answered
    std::string failure_;
};

}  // namespace quedra::audio
