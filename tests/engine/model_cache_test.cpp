// The held model on the tests' fixture models, with a
// clock the tests move by hand (the cache's own thread sleeps on real time
// far longer than a test runs, so only collect() frees by the clock here).
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "engine/model_cache.hpp"
#include "fixtures/model_file.hpp"
#include "fixtures/wav_file.hpp"
#include "support/fixture_models.hpp"
#include "support/test_env.hpp"
#include "whisper/transcribe_file.hpp"
#include "whisper/wav.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using quedra::engine::KeepModel;
using quedra::engine::ModelCache;

namespace {

using quedra::fixtures::hola_mundo;
using quedra::fixtures::silent;
using quedra::fixtures::write_cut_short;

fs::path scratch_dir() {
    const fs::path dir = fs::temp_directory_path() / ("quedra-mc-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    return dir;
}

const std::vector<float>& tone() {
    static const std::vector<float> samples = [] {
        const std::string path = (scratch_dir() / "tone.wav").string();
        quedra::fixtures::write_wav(path, {.seconds = 2.0});
        return *quedra::whisper::read_wav_mono_16k(path);
    }();
    return samples;
}

class HeldModel : public ::testing::Test {
  protected:
    // Time as the cache sees it, moved only by advance().
    std::atomic<std::chrono::steady_clock::rep> ticks_{0};
    ModelCache cache_{[this] {
        return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(ticks_));
    }};

    void advance(std::chrono::steady_clock::duration by) { ticks_ += by.count(); }

    // Takes the context and gives it back, as a transcription does around
    // its recognition.
    void hold(const std::string& path) {
        auto lease = cache_.acquire(path);
        EXPECT_TRUE(lease) << lease.error();
    }

    // One whole use: take the context, recognise, give it back.
    std::string use(const std::string& path) {
        auto lease = cache_.acquire(path);
        EXPECT_TRUE(lease) << lease.error();
        if (!lease) return "(no context)";
        auto text = lease->recognise(tone(), {.language = "es"});
        EXPECT_TRUE(text) << text.error();
        return text ? *text : "(failed)";
    }
};

}  // namespace

TEST_F(HeldModel, KeptBetweenUsesAndFreedWhenItsPeriodHasPassed) {
    struct Row {
        const char* name;
        KeepModel keep;
        std::chrono::steady_clock::duration still_held;  // checked after this long
        std::optional<std::chrono::steady_clock::duration> freed_after;
    };
    const Row rows[] = {
        {"five minutes", {.period = 5min}, 4min + 59s, 5min},
        {"thirty minutes", {.period = 30min}, 29min, 30min},
        {"always", {.forever = true}, 48h, std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        cache_.set_keep(row.keep);
        const int loads = cache_.load_count();
        hold(hola_mundo);
        hold(hola_mundo);
        EXPECT_EQ(cache_.load_count(), loads + 1) << "the second use loaded again";

        advance(row.still_held);
        cache_.collect();
        EXPECT_EQ(cache_.held_path(), hola_mundo);
        if (row.freed_after) {
            advance(*row.freed_after - row.still_held);
            cache_.collect();
            EXPECT_EQ(cache_.held_path(), std::nullopt);
            hold(hola_mundo);
            EXPECT_EQ(cache_.load_count(), loads + 2);
        }
        cache_.release_other_than("");
    }
}

TEST_F(HeldModel, OffFreesAfterEveryUse) {
    cache_.set_keep({.period = 0s});
    hold(hola_mundo);
    EXPECT_EQ(cache_.held_path(), std::nullopt);
    hold(hola_mundo);
    EXPECT_EQ(cache_.load_count(), 2);
}

TEST_F(HeldModel, TheClockRestartsWithEveryUse) {
    EXPECT_EQ(cache_.keep(), KeepModel{}) << "five minutes by default";
    hold(hola_mundo);
    advance(4min);
    hold(hola_mundo);
    advance(4min);
    cache_.collect();
    EXPECT_EQ(cache_.held_path(), hola_mundo);
    EXPECT_EQ(cache_.load_count(), 1);
}

TEST_F(HeldModel, ANewSettingFreesTheHeldModel) {
    hold(hola_mundo);
    cache_.set_keep({.period = 5min});  // the same: kept
    EXPECT_EQ(cache_.held_path(), hola_mundo);
    cache_.set_keep({.period = 30min});
    EXPECT_EQ(cache_.held_path(), std::nullopt);
    hold(hola_mundo);
    EXPECT_EQ(cache_.load_count(), 2);
}

TEST_F(HeldModel, OneModelAtATime) {
    EXPECT_EQ(use(hola_mundo), "hola mundo");
    EXPECT_EQ(use(silent), "") << "the other model's context answered";
    EXPECT_EQ(cache_.held_path(), silent);
    EXPECT_EQ(use(hola_mundo), "hola mundo");
    EXPECT_EQ(cache_.load_count(), 3);

    cache_.release_other_than(hola_mundo);
    EXPECT_EQ(cache_.held_path(), hola_mundo);
    cache_.release_other_than(silent);
    EXPECT_EQ(cache_.held_path(), std::nullopt);
}

TEST_F(HeldModel, AChangedFileIsLoadedAgain) {
    const fs::path copy = scratch_dir() / "changing.bin";
    fs::copy_file(hola_mundo, copy, fs::copy_options::overwrite_existing);
    EXPECT_EQ(use(copy.string()), "hola mundo");

    // Another model written over the same name, with a new modification time.
    fs::copy_file(silent, copy, fs::copy_options::overwrite_existing);
    fs::last_write_time(copy, fs::last_write_time(copy) + 2s);
    EXPECT_EQ(use(copy.string()), "");
    EXPECT_EQ(cache_.load_count(), 2);

    fs::remove(copy);
    auto gone = cache_.acquire(copy.string());
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error(), "model file not found: " + copy.string());
}

TEST_F(HeldModel, AFailedLoadIsNotKept) {
    const fs::path cut = scratch_dir() / "cut.bin";
    write_cut_short(hola_mundo, cut);
    for (int attempt = 1; attempt <= 2; ++attempt) {
        SCOPED_TRACE(attempt);
        auto lease = cache_.acquire(cut.string());
        ASSERT_FALSE(lease);
        EXPECT_EQ(lease.error().rfind("modelo no válido " + cut.string() + ": ", 0), 0u)
            << lease.error();
        EXPECT_EQ(cache_.held_path(), std::nullopt);
    }
    EXPECT_EQ(cache_.load_count(), 2) << "the failure was answered from memory";
}

TEST_F(HeldModel, RecognitionsAtOnceTakeTurnsOnTheOneState) {
    // On one shared state a second recognition would overwrite the first
    // one's segments (or crash it); a state for each would hold the whole
    // window's buffers once per waiting take.
    constexpr int at_once = 8;
    std::atomic<int> holding{0};
    std::atomic<int> most{0};
    std::vector<std::string> texts(at_once);
    std::vector<std::thread> threads;
    for (int i = 0; i < at_once; ++i) {
        threads.emplace_back([&, i] {
            auto lease = cache_.acquire(hola_mundo);
            ASSERT_TRUE(lease) << lease.error();
            const int now = ++holding;
            for (int seen = most; now > seen && !most.compare_exchange_weak(seen, now);) {
            }
            auto text = lease->recognise(tone(), {.language = "es"});
            --holding;
            texts[i] = text ? *text : text.error();
        });
    }
    for (auto& t : threads) t.join();
    for (const auto& text : texts) EXPECT_EQ(text, "hola mundo");
    EXPECT_EQ(most, 1) << "two leases held the state at once";
    EXPECT_EQ(cache_.load_count(), 1);
    EXPECT_EQ(cache_.state_count(), 1);
}

TEST_F(HeldModel, APreloadDoesNotWaitForTheStateALeaseHolds) {
    auto lease = cache_.acquire(hola_mundo);
    ASSERT_TRUE(lease) << lease.error();
    auto preload = std::async(std::launch::async, [&] { return cache_.preload(hola_mundo); });
    ASSERT_EQ(preload.wait_for(30s), std::future_status::ready) << "the preload waited";
    EXPECT_TRUE(preload.get().ok());
    EXPECT_EQ(cache_.state_count(), 1);
}

// The recognition state is made with the model (a preload makes it ready
// for the take) and every warm take reuses it; a model loaded again gets a
// new one.
TEST_F(HeldModel, OneStateServesEveryWarmTake) {
    ASSERT_TRUE(cache_.preload(hola_mundo).ok());
    EXPECT_EQ(cache_.state_count(), 1);
    for (int take = 0; take < 3; ++take) EXPECT_EQ(use(hola_mundo), "hola mundo");
    EXPECT_EQ(cache_.state_count(), 1);
    cache_.release_other_than("");
    EXPECT_EQ(use(hola_mundo), "hola mundo");
    EXPECT_EQ(cache_.state_count(), 2);
}

TEST_F(HeldModel, ALeaseOutlivesTheModelBeingLetGo) {
    auto lease = cache_.acquire(hola_mundo);
    ASSERT_TRUE(lease) << lease.error();
    cache_.release_other_than(silent);  // the user chose another model meanwhile
    cache_.set_keep({.period = 0s});
    EXPECT_EQ(use(silent), "");
    auto text = lease->recognise(tone(), {.language = "es"});
    ASSERT_TRUE(text) << text.error();
    EXPECT_EQ(*text, "hola mundo");
}

TEST_F(HeldModel, ATranscriptionJoinsThePreloadInsteadOfLoadingAgain) {
    std::thread preload([&] { EXPECT_TRUE(cache_.preload(hola_mundo).ok()); });
    // The preload has claimed the model before it loads; the transcription
    // arriving now finds that load and waits for it.
    while (!cache_.held_path()) std::this_thread::yield();
    EXPECT_EQ(use(hola_mundo), "hola mundo");
    preload.join();
    EXPECT_EQ(cache_.load_count(), 1);
}

TEST_F(HeldModel, APreloadWaitsForItsTranscriptionEvenWhenModelsAreNotKept) {
    cache_.set_keep({.period = 0s});
    ASSERT_TRUE(cache_.preload(hola_mundo).ok());
    advance(quedra::engine::preload_wait - 1s);
    cache_.collect();
    EXPECT_EQ(cache_.held_path(), hola_mundo);
    hold(hola_mundo);
    EXPECT_EQ(cache_.load_count(), 1);
    EXPECT_EQ(cache_.held_path(), std::nullopt) << "the transcription did not free it";

    // A take that never reached recognition (a tap, silence) lets it go.
    ASSERT_TRUE(cache_.preload(hola_mundo).ok());
    advance(quedra::engine::preload_wait);
    cache_.collect();
    EXPECT_EQ(cache_.held_path(), std::nullopt);
}

TEST(HeldModelThread, FreesTheModelWhenItsTimeComes) {
    // The real clock and the cache's own thread, with a short period.
    ModelCache cache;
    cache.set_keep({.period = 200ms});
    std::chrono::steady_clock::time_point released;
    {
        auto lease = cache.acquire(hola_mundo);
        ASSERT_TRUE(lease) << lease.error();
        released = std::chrono::steady_clock::now();  // just before the lease goes back
    }
    // Still held while the period runs. A busy machine may let the period
    // pass before the first look; the moment it is freed is checked below.
    const auto held = cache.held_path();
    if (std::chrono::steady_clock::now() - released < 200ms) {
        EXPECT_EQ(held, hola_mundo);
    }
    EXPECT_TRUE(quedra::testenv::wait_until([&] { return !cache.held_path(); }, 30s));
    EXPECT_GE(std::chrono::steady_clock::now() - released, 200ms) << "freed before its time";
}
