#include "whisper/level.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "whisper/wav.hpp"

namespace quedra::whisper {

namespace {
constexpr std::size_t rate = 16000;
constexpr std::size_t frame = frame_samples;
}  // namespace

// At -45 dBFS the limit is 10^-4.5, about 0.0000316 in mean square or 0.0056 in RMS.
bool is_loud_frame(std::span<const float> samples) {
    if (samples.empty()) return false;
    // Compared as mean square against the threshold's, so no logarithm per frame.
    static const double floor = std::pow(10.0, threshold_dbfs / 10.0);
    double sum = 0;
    for (const float s : samples) sum += double(s) * s;
    return sum / samples.size() > floor;
}

bool is_heard(std::span<const float> samples) {
    if (samples.size() < rate * shortest_take_ms / 1000) return false;
    // 16000 * 100 / 1000 / 320 = 5 frames, which need not be adjacent.
    const std::size_t needed = rate * loud_ms / 1000 / frame;
    std::size_t loud = 0;
    // A last, incomplete frame is left out; counting stops once enough are loud.
    for (std::size_t start = 0; start + frame <= samples.size(); start += frame) {
        if (is_loud_frame(samples.subspan(start, frame)) && ++loud >= needed) return true;
    }
    return false;
}

Result<bool> take_is_heard(const std::string& path) {
    // The same judgement as is_heard over the whole take, a block at a time:
    // a take waiting for its turn holds no audio.
    const std::size_t shortest = rate * shortest_take_ms / 1000;
    const std::size_t needed = rate * loud_ms / 1000 / frame;
    std::size_t seen = 0;
    std::size_t loud = 0;
    std::vector<float> pending;  // the start of a frame that a block cut
    pending.reserve(frame);
    auto read = read_wav_blocks(path, [&](std::span<const float> block) {
        seen += block.size();
        while (!block.empty()) {
            const std::size_t take = std::min(frame - pending.size(), block.size());
            if (pending.empty() && take == frame) {
                loud += is_loud_frame(block.first(frame));
            } else {
                pending.insert(pending.end(), block.begin(), block.begin() + take);
                if (pending.size() == frame) {
                    loud += is_loud_frame(pending);
                    pending.clear();
                }
            }
            block = block.subspan(take);
        }
        return !(loud >= needed && seen >= shortest);
    });
    if (!read) return Result<bool>::failure(read.error());
    return loud >= needed && seen >= shortest;
}

}  // namespace quedra::whisper
