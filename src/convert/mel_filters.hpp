#pragma once

#include <vector>

namespace quedra::convert {

// A triangular mel filter bank on the Slaney mel scale with Slaney area
// normalisation, from 0 Hz to the Nyquist frequency (librosa's default, which
// both Whisper and NeMo's preprocessor use): n_mels bands over the
// 1 + n_fft / 2 bins of an n_fft-point FFT. Row-major, n_mels × (1 + n_fft / 2).
std::vector<float> slaney_mel_filters(int n_mels, int n_fft, int sample_rate);

// Whisper's: a 400-point FFT at 16 kHz, 201 bins.
inline std::vector<float> whisper_mel_filters(int n_mels) {
    return slaney_mel_filters(n_mels, 400, 16000);
}

}  // namespace quedra::convert
