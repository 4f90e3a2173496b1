#pragma once

#include <functional>
#include <span>
#include <string>
#include <vector>

#include "sys/result.hpp"

namespace quedra::whisper {

// A recording as whisper.cpp wants it: mono, 16000 Hz, 32-bit float samples.
// Integer PCM of any width the reader supports is divided by 2^(bits-1);
// 32-bit float is used as it is. Other channel counts and rates are refused,
// never mixed down or resampled. Error texts:
//   "cannot open WAV {path}: {reader's description}"
//   "expected mono WAV, got {channels} channels (path: {path})"
//   "expected 16000 Hz WAV, got {rate} Hz (path: {path})"
//   "WAV too long: the header announces {frames} samples ({s} s), the limit
//    is 1800 s (path: {path})" (checked before anything is allocated)
//   the reader's description alone when a sample cannot be read
Result<std::vector<float>> read_wav_mono_16k(const std::string& path);

// Reads the recording as read_wav_mono_16k does, with the same checks and
// errors, but hands its samples to `sink` a block at a time (4096 samples, the
// last one shorter, in order) instead of holding them all; `sink` answers false to
// stop reading.
Status read_wav_blocks(const std::string& path,
                       const std::function<bool(std::span<const float>)>& sink);

}  // namespace quedra::whisper
