#pragma once

#include <cstddef>
#include <optional>

namespace quedra::transcribe {

// Where a take that is still being recorded may be cut, so that the part
// before the cut is recognised while the user goes on speaking: at a pause of
// at least 400 ms that follows at least 3 s of speech since the last cut. The
// cut falls 200 ms into the pause, so that each part keeps a little silence
// at its edge. Speech is counted from the first loud frame after the last
// cut, pauses included; a pause shorter than 400 ms, or one before 3 s of
// speech, makes no cut and the speech goes on counting.
//
// Fed the take's 20 ms frames in order, each loud or not as the silence rule
// judges it (whisper/level.hpp).
class PauseCutter {
  public:
    static constexpr std::size_t pause_frames = 20;    // 400 ms
    static constexpr std::size_t speech_frames = 150;  // 3 s
    static constexpr std::size_t cut_into_pause = pause_frames / 2;

    // Feeds the next frame; answers a cut, in frames from the take's start,
    // when this frame completes a pause that makes one.
    std::optional<std::size_t> feed(bool loud);

    // Frames fed so far.
    std::size_t frames() const { return frames_; }
    // The last cut made (0 before the first).
    std::size_t last_cut() const { return last_cut_; }

  private:
    std::size_t frames_ = 0;
    std::optional<std::size_t> speech_start_;  // first loud frame since the last cut
    std::size_t quiet_run_ = 0;                // quiet frames since the last loud one
    std::size_t last_cut_ = 0;
};

}  // namespace quedra::transcribe
