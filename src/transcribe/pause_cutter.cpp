/*
 * Turns a stream of loud and quiet frames into cuts, judging each pause once.
 */
#include "transcribe/pause_cutter.hpp"

namespace quedra::transcribe {

std::optional<std::size_t> PauseCutter::feed(bool loud) {
    const std::size_t index = frames_++;
    if (loud) {
        if (!speech_start_) speech_start_ = index;
        quiet_run_ = 0;
        return std::nullopt;
    }
    ++quiet_run_;
    // Equality, not >=: as a pause grows, pause_start would move on and count silence as speech.
    if (!speech_start_ || quiet_run_ != pause_frames) return std::nullopt;
    const std::size_t pause_start = index + 1 - pause_frames;
    // Loud 0-149, then quiet: frame 169 gives pause_start 150, just enough, and cut 160.
    if (pause_start - *speech_start_ < speech_frames) return std::nullopt;
    last_cut_ = pause_start + cut_into_pause;
    speech_start_.reset();
    return last_cut_;
}

}  // namespace quedra::transcribe
