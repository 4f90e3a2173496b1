#pragma once

#include <cstddef>
#include <span>
#include <string>

#include "sys/result.hpp"

namespace quedra::whisper {

// Whether a take holds something worth recognising. Whisper models invent
// text for silence and steady noise, so such takes are never recognised.
//
// The take is cut into 20 ms frames and each frame's loudness is its RMS in
// dBFS. A take is heard when it lasts at least `shortest_take_ms` and at least
// `loud_ms` of its frames are louder than `threshold_dbfs`. Calibration: sox
// pink or white noise at `vol 0.01` (about -50 dBFS) is not heard; espeak-ng
// speech at a tenth of its amplitude (`-a 10`, peaks near -35 dBFS) is.
constexpr double threshold_dbfs = -45.0;
constexpr int loud_ms = 100;
constexpr int shortest_take_ms = 150;

// The rule's frame: 20 ms of mono 16 kHz samples.
inline constexpr std::size_t frame_samples = 16000 / 50;

// Samples are mono 16 kHz floats in [-1, 1].
bool is_heard(std::span<const float> samples);

// Whether one frame (any length; normally frame_samples) is louder than
// threshold_dbfs: the judgement is_heard makes of each frame.
bool is_loud_frame(std::span<const float> frame);

// Reads the WAV (as read_wav_mono_16k does) and answers is_heard, or the
// reader's error text.
Result<bool> take_is_heard(const std::string& path);

}  // namespace quedra::whisper
