/*
 * Builds triangular filters by spacing band edges evenly in mel, mapping them back to Hz and
 * weighing each FFT bin against its band's triangle. hz_to_mel and mel_to_hz are inverses sharing
 * the same constants and must change together.
 */
#include "mel_filters.hpp"

#include <algorithm>
#include <cmath>

namespace quedra::convert {

namespace {

// The Slaney scale: linear below 1 kHz (3 bands per 200 Hz), logarithmic
// above it.
constexpr double linear_step_hz = 200.0 / 3.0;
constexpr double log_from_hz = 1000.0;
// The two branches meet at 1000 / (200 / 3) = 15 mel.
constexpr double log_from_mel = log_from_hz / linear_step_hz;
// 27 steps span a factor of 6.4, so 42 mel is 6400 Hz.
const double log_step = std::log(6.4) / 27.0;

double hz_to_mel(double hz) {
    if (hz < log_from_hz) return hz / linear_step_hz;
    return log_from_mel + std::log(hz / log_from_hz) / log_step;
}

double mel_to_hz(double mel) {
    if (mel < log_from_mel) return mel * linear_step_hz;
    return log_from_hz * std::exp(log_step * (mel - log_from_mel));
}

}  // namespace

std::vector<float> slaney_mel_filters(int n_mels, int n_fft, int sample_rate) {
    const int n_bins = 1 + n_fft / 2;
    // n_mels + 2 edges evenly spaced in mel from 0 Hz to the Nyquist frequency.
    std::vector<double> edges(static_cast<std::size_t>(n_mels) + 2);
    const double top = hz_to_mel(sample_rate / 2.0);
    for (std::size_t i = 0; i < edges.size(); ++i)
        edges[i] = mel_to_hz(top * static_cast<double>(i) / static_cast<double>(n_mels + 1));

    std::vector<float> filters(static_cast<std::size_t>(n_mels) * n_bins);
    for (int m = 0; m < n_mels; ++m) {
        const double lower = edges[m], centre = edges[m + 1], upper = edges[m + 2];
        // Gives a triangle of height 1 unit area in Hz.
        const double area = 2.0 / (upper - lower);
        for (int bin = 0; bin < n_bins; ++bin) {
            const double hz = static_cast<double>(bin) * sample_rate / n_fft;
            const double rising = (hz - lower) / (centre - lower);
            // The smaller slope is the triangle's height; outside the band it is negative and
            // clamped to zero.
            const double falling = (upper - hz) / (upper - centre);
            filters[static_cast<std::size_t>(m) * n_bins + bin] =
                static_cast<float>(std::max(0.0, std::min(rising, falling)) * area);
        }
    }
    return filters;
}

}  // namespace quedra::convert
