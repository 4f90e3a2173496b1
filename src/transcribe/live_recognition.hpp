#pragma once

// Recognition while the user speaks. While a take is recorded, its level is
// watched in the silence rule's 20 ms frames; at each pause the PauseCutter
// finds, the audio up to it is recognised in the background, one part at a
// time, and its text kept. At release only the audio after the last cut is
// left to recognise, with the kept text as the prompt. The take file stays
// whole on disk: when a part fails, the take is recognised whole, as it
// would be without any of this.

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "sys/result.hpp"

namespace quedra::transcribe {

// Recognises one part of a take; `prompt` is the text kept before it.
using PartRecogniser =
    std::function<Result<std::string>(std::span<const float> part, const std::string& prompt)>;

// Called with the text kept so far each time it grows.
using KeptTextSink = std::function<void(const std::string& take_path, const std::string& text)>;

// What was recognised of a take while it was recorded.
struct LiveResult {
    std::string text;     // the parts' texts, joined with one space
    std::size_t cut = 0;  // samples recognised already; the rest starts here
    bool failed = false;  // a part failed: the take is to be recognised whole
    int parts = 0;        // parts recognised
};

class LiveTakes {
  public:
    explicit LiveTakes(KeptTextSink sink);
    ~LiveTakes();  // stops watching every take, waiting for running parts
    LiveTakes(const LiveTakes&) = delete;
    LiveTakes& operator=(const LiveTakes&) = delete;

    // Starts watching the take file at `path`, which a recorder is writing.
    // A take watched already is left as it is.
    void start(const std::string& path, PartRecogniser recogniser);

    // The take has ended: stops watching it, waits for a part being
    // recognised, and answers what was kept; nothing when the take was not
    // watched.
    std::optional<LiveResult> finish(const std::string& path);

    // Stops watching a take that will not be recognised (discarded),
    // waiting for a part being recognised.
    void discard(const std::string& path);

    // Takes being watched.
    std::size_t watched() const;

  private:
    class Take;
    KeptTextSink sink_;
    mutable std::mutex mutex_;
    std::map<std::string, std::shared_ptr<Take>> takes_;
};

// The process's takes; kept text goes to the page as the event "live_text"
// {path, text}.
LiveTakes& live_takes();

// Joins a take's kept text and the text of its rest with one space; either
// may be empty.
std::string join_parts(const std::string& kept, const std::string& rest);

// The prompt of a take's next part and of its rest after the last cut: the
// vocabulary (trimmed) and the text kept so far. A word the model got wrong
// in a prompt can be written again later on (the real tiny model turned
// "budget" into "lmrget" in a part and then everywhere after it), but on the
// accuracy benchmark's takes neither none nor only the last eight kept words
// did better than all of them, so all of them go in;
// QUEDRA_RECOGNITION_KEPT_WORDS (bench_switches.hpp) tries other counts.
std::string prompt_with_kept(std::string_view vocabulary, const std::string& kept);

}  // namespace quedra::transcribe
