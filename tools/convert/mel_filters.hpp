#pragma once

#include <vector>

namespace quedra::convert {

// The triangular mel filter bank Whisper's log-mel spectrogram uses: n_mels
// bands over the 201 bins of a 400-point FFT at 16 kHz, on the Slaney mel
// scale with Slaney area normalisation. Row-major, n_mels × 201.
std::vector<float> whisper_mel_filters(int n_mels);

}  // namespace quedra::convert
