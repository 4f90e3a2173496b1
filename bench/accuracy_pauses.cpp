#include "accuracy_pauses.hpp"

#include <algorithm>
#include <span>

#include "sys/text.hpp"
#include "transcribe/live_recognition.hpp"
#include "transcribe/pause_cutter.hpp"
#include "whisper/level.hpp"

namespace quedra::bench {

namespace {

constexpr double sample_rate = 16000;
// live_recognition.cpp's read_period: how often the app reads the take file.
constexpr double read_period_s = 0.050;

std::vector<float> slice(const std::vector<float>& samples, std::size_t from, std::size_t to) {
    return {samples.begin() + static_cast<std::ptrdiff_t>(from),
            samples.begin() + static_cast<std::ptrdiff_t>(to)};
}

// What LiveTakes keeps while the take is recorded (LiveTakes::Take::run).
transcribe::LiveResult recognise_while_arriving(const std::vector<float>& samples,
                                                const std::string& vocabulary,
                                                const TimedRecogniser& recognise, double& seconds) {
    transcribe::LiveResult live;
    transcribe::PauseCutter cutter;
    const std::span<const float> all(samples);
    const std::string prompt_head(sys::trim(vocabulary));
    std::size_t judged = 0;
    std::size_t wanted_cut = 0;
    double arrived_s = 0;
    for (;;) {
        const auto available =
            std::min(samples.size(), static_cast<std::size_t>(arrived_s * sample_rate));
        for (; judged + whisper::frame_samples <= available; judged += whisper::frame_samples) {
            const bool loud = whisper::is_loud_frame(all.subspan(judged, whisper::frame_samples));
            if (auto cut = cutter.feed(loud)) wanted_cut = *cut * whisper::frame_samples;
        }
        // Released: a part not started by now is left to the recognition at
        // release.
        if (available == samples.size()) return live;
        if (wanted_cut <= live.cut) {
            arrived_s += read_period_s;
            continue;
        }
        const auto part = slice(samples, live.cut, wanted_cut);
        std::string text;
        if (whisper::is_heard(part)) {
            double took = 0;
            auto said = recognise(part, transcribe::prompt_with_kept(prompt_head, live.text), took);
            seconds += took;
            arrived_s += took;
            if (!said) {
                live.failed = true;
                return live;
            }
            text = *said;
        }
        live.text = transcribe::join_parts(live.text, text);
        live.cut = wanted_cut;
        ++live.parts;
    }
}

}  // namespace

Result<PausedTake> recognise_at_pauses(const std::vector<float>& samples,
                                       const std::string& vocabulary,
                                       const TimedRecogniser& recognise) {
    PausedTake take;
    const auto live = recognise_while_arriving(samples, vocabulary, recognise, take.total_seconds);
    take.parts = live.parts;
    const auto timed = [&](const std::vector<float>& audio, const std::string& prompt) {
        double took = 0;
        auto text = recognise(audio, prompt, took);
        take.release_seconds += took;
        take.total_seconds += took;
        return text;
    };
    const auto finish = [&](Result<std::string> text) -> Result<PausedTake> {
        if (!text) return Result<PausedTake>::failure(text.error());
        take.text = sys::fold_lines(*text);
        return take;
    };
    // transcribe_local's order at release: the silence rule on the whole
    // take, then only the rest after the last cut, with the kept text as the
    // prompt; the whole take when a part failed or the rest fails.
    if (!whisper::is_heard(samples)) return finish(std::string());
    if (!live.failed && live.cut > 0 && live.cut <= samples.size()) {
        const auto rest = slice(samples, live.cut, samples.size());
        if (!whisper::is_heard(rest)) return finish(live.text);
        auto text = timed(rest, transcribe::prompt_with_kept(vocabulary, live.text));
        if (text) return finish(transcribe::join_parts(live.text, *text));
    }
    take.whole = true;
    return finish(timed(samples, vocabulary));
}

}  // namespace quedra::bench
