#pragma once

// The app's recognition at pauses, driven over a whole take's samples as if
// they arrived from the microphone in real time, without waiting for them.

#include <functional>
#include <string>
#include <vector>

#include "sys/result.hpp"

namespace quedra::bench {

// One recognition of `samples` with `prompt` as the initial prompt; the
// seconds it took go to `seconds`.
using TimedRecogniser = std::function<Result<std::string>(
    const std::vector<float>& samples, const std::string& prompt, double& seconds)>;

struct PausedTake {
    std::string text;            // what the app answers at release, folded onto one line
    int parts = 0;               // parts recognised while the take was recorded
    bool whole = false;          // recognised whole at release (no cut, or a part failed)
    double release_seconds = 0;  // recognition after the take ended: what the user waits for
    double total_seconds = 0;    // every recognition of the take
};

// The take as the app recognises it when it cuts at pauses: the clock is the
// audio that has arrived; it moves by the app's 50 ms between reads of the
// take file, and by each part's recognition time while that part is
// recognised (what arrives meanwhile is judged after it, so pauses found
// then merge into the next part, as in the app). Frames are judged and cut
// with the app's own whisper::is_loud_frame and transcribe::PauseCutter, a
// part is skipped by whisper::is_heard and recognised with the prompt
// transcribe::prompt_with_kept makes of `vocabulary` and the kept text, and at
// release the rest is recognised and joined as transcribe_local does
// (live_recognition.cpp, transcribe_local.cpp). Fails only when the
// recognition of the whole take fails.
Result<PausedTake> recognise_at_pauses(const std::vector<float>& samples,
                                       const std::string& vocabulary,
                                       const TimedRecogniser& recognise);

}  // namespace quedra::bench
