#include "transcribe/live_recognition.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <thread>
#include <vector>

#include "audio/take_tail.hpp"
#include "sys/events.hpp"
#include "sys/text.hpp"
#include "transcribe/pause_cutter.hpp"
#include "whisper/bench_switches.hpp"
#include "whisper/level.hpp"

namespace quedra::transcribe {

namespace {
// How often a take file is read for new samples: arecord writes its buffer
// every few tens of milliseconds.
constexpr auto read_period = std::chrono::milliseconds(50);
}  // namespace

std::string join_parts(const std::string& kept, const std::string& rest) {
    if (kept.empty()) return rest;
    if (rest.empty()) return kept;
    return kept + " " + rest;
}

namespace {
// The kept words a prompt carries (-1: all of them).
constexpr int kept_words_default = -1;
}  // namespace

std::string prompt_with_kept(std::string_view vocabulary, const std::string& kept) {
    const int words = whisper::kept_words_in_prompt(kept_words_default);
    std::string_view tail = sys::trim(kept);
    if (words >= 0) {
        int seen = 0;
        for (std::size_t at = tail.size(); at > 0; --at) {
            if (tail[at - 1] == ' ' && ++seen == words) {
                tail.remove_prefix(at);
                break;
            }
        }
        if (words == 0) tail = {};
    }
    return join_parts(std::string(sys::trim(vocabulary)), std::string(tail));
}

class LiveTakes::Take {
  public:
    Take(std::string path, PartRecogniser recogniser, KeptTextSink sink)
        : path_(std::move(path)), recogniser_(std::move(recogniser)), sink_(std::move(sink)) {
        thread_ = std::thread([this] { run(); });
    }
    ~Take() { stop(); }

    // Stops watching (a running part ends first) and answers what was kept.
    LiveResult stop() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable()) thread_.join();
        std::lock_guard lock(mutex_);
        return result_;
    }

  private:
    void run() {
        audio::TakeTail tail(path_);
        PauseCutter cutter;
        std::vector<float> audio;
        std::size_t judged = 0;      // samples judged into frames
        std::size_t wanted_cut = 0;  // the latest cut found, in samples
        for (;;) {
            auto got = tail.read_new();
            if (!got) return fail();
            // A discarded take: nobody will ask for its parts.
            if (got->empty() && tail.removed()) return fail();
            audio.insert(audio.end(), got->begin(), got->end());
            const std::span<const float> all(audio);
            for (; judged + whisper::frame_samples <= audio.size();
                 judged += whisper::frame_samples) {
                const bool loud =
                    whisper::is_loud_frame(all.subspan(judged, whisper::frame_samples));
                if (auto cut = cutter.feed(loud)) wanted_cut = *cut * whisper::frame_samples;
            }
            std::unique_lock lock(mutex_);
            if (stopping_) return;
            const std::size_t done = result_.cut;
            std::string kept = result_.text;
            if (wanted_cut > done) {
                // One part at a time: pauses found meanwhile wait for it,
                // and the next part reaches the latest of them.
                lock.unlock();
                auto text = recognise(all.subspan(done, wanted_cut - done), kept);
                lock.lock();
                if (!text) return;  // failed: marked so by recognise
                result_.text = join_parts(kept, *text);
                result_.cut = wanted_cut;
                ++result_.parts;
                if (!text->empty() && sink_) {
                    const std::string now = result_.text;
                    lock.unlock();
                    sink_(path_, now);
                }
                continue;  // the samples that came meanwhile, at once
            }
            wake_.wait_for(lock, read_period, [this] { return stopping_; });
            if (stopping_) return;
        }
    }

    std::optional<std::string> recognise(std::span<const float> part, const std::string& kept) {
        // A part of silence has no text (the silence rule, as for a take).
        if (!whisper::is_heard(part)) return std::string();
        auto text = recogniser_(part, kept);
        if (!text) {
            fail();
            return std::nullopt;
        }
        return *text;
    }

    void fail() {
        std::lock_guard lock(mutex_);
        result_.failed = true;
    }

    const std::string path_;
    const PartRecogniser recogniser_;
    const KeptTextSink sink_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    LiveResult result_;
    std::thread thread_;
};

LiveTakes::LiveTakes(KeptTextSink sink) : sink_(std::move(sink)) {}

LiveTakes::~LiveTakes() {
    std::map<std::string, std::shared_ptr<Take>> takes;
    {
        std::lock_guard lock(mutex_);
        takes.swap(takes_);
    }
    for (auto& [path, take] : takes) take->stop();
}

void LiveTakes::start(const std::string& path, PartRecogniser recogniser) {
    std::lock_guard lock(mutex_);
    if (takes_.contains(path)) return;
    takes_.emplace(path, std::make_shared<Take>(path, std::move(recogniser), sink_));
}

std::optional<LiveResult> LiveTakes::finish(const std::string& path) {
    std::shared_ptr<Take> take;
    {
        std::lock_guard lock(mutex_);
        auto found = takes_.find(path);
        if (found == takes_.end()) return std::nullopt;
        take = std::move(found->second);
        takes_.erase(found);
    }
    return take->stop();
}

void LiveTakes::discard(const std::string& path) {
    finish(path);
}

std::size_t LiveTakes::watched() const {
    std::lock_guard lock(mutex_);
    return takes_.size();
}

LiveTakes& live_takes() {
    static LiveTakes takes([](const std::string& path, const std::string& text) {
        sys::emit_event("live_text", {{"path", path}, {"text", text}});
    });
    return takes;
}

}  // namespace quedra::transcribe
