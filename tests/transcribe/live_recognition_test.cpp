// Recognition while a take is recorded, with a stand-in recogniser: the take
// file grows as arecord would write it (header first, then samples in pieces)
// with square-wave "speech" and digital silence.
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "fixtures/growing_take.hpp"
#include "support/test_env.hpp"
#include "transcribe/live_recognition.hpp"

namespace quedra::transcribe {
namespace {

using fixtures::GrowingTake;

// Shared by the test, the recogniser and the sink, which lock the mutex to touch it. Both hold a
// reference, so each test declares it before LiveTakes and it is destroyed after.
struct Calls {
    std::mutex mutex;
    std::vector<std::size_t> sizes;
    std::vector<std::string> prompts;
    std::vector<std::string> shown;
    bool fail = false;

    std::size_t count() {
        std::lock_guard lock(mutex);
        return sizes.size();
    }
};

PartRecogniser recogniser_for(Calls& calls) {
    return [&calls](std::span<const float> part, const std::string& prompt) -> Result<std::string> {
        std::lock_guard lock(calls.mutex);
        // Recorded before the failure check, so a failed part still counts as a call.
        calls.sizes.push_back(part.size());
        calls.prompts.push_back(prompt);
        if (calls.fail) return Result<std::string>::failure("whisper inference failed: prueba");
        return "parte " + std::to_string(calls.sizes.size());
    };
}

KeptTextSink sink_for(Calls& calls) {
    // The text is all that was kept so far, not just the newest part.
    return [&calls](const std::string&, const std::string& text) {
        std::lock_guard lock(calls.mutex);
        calls.shown.push_back(text);
    };
}

TEST(LiveTakes, PartsAreRecognisedAtPausesWhileTheTakeGrows) {
    testenv::TempDir dir;
    Calls calls;
    LiveTakes takes(sink_for(calls));
    GrowingTake take(dir.path() + "/take-live.wav");
    takes.start(take.path(), recogniser_for(calls));

    take.add(true, 3200);
    take.add(false, 600);  // cut 200 ms into the pause: 3.4 s
    // Waiting here proves that the part was recognised while the take was still growing, not at
    // finish.
    ASSERT_TRUE(testenv::wait_until([&] { return calls.count() == 1; }));
    take.add(true, 3200);
    take.add(false, 600);  // the next part: from 3.4 s to 7.2 s
    ASSERT_TRUE(testenv::wait_until([&] { return calls.count() == 2; }));
    take.add(true, 1000);  // released while speaking: no pause, no part

    const auto result = takes.finish(take.path());
    ASSERT_TRUE(result);
    EXPECT_FALSE(result->failed);
    EXPECT_EQ(result->text, "parte 1 parte 2");
    // Counted in samples, 16 to the millisecond. The second pause starts at 3800 + 3200 = 7000 ms
    // and is cut 200 ms in, at 7200. The parts are thus 3400 ms and 7200 - 3400 = 3800 ms, and the
    // last second of speech is left after the cut.
    EXPECT_EQ(result->cut, 7200u * 16);
    EXPECT_EQ(result->parts, 2);
    EXPECT_EQ(calls.sizes, (std::vector<std::size_t>{3400 * 16, 3800 * 16}));
    // Each part is prompted with the text kept before it, so the first gets none.
    EXPECT_EQ(calls.prompts, (std::vector<std::string>{"", "parte 1"}));
    EXPECT_EQ(calls.shown, (std::vector<std::string>{"parte 1", "parte 1 parte 2"}));
    EXPECT_EQ(takes.watched(), 0u);
    EXPECT_FALSE(takes.finish(take.path())) << "finished already";
}

TEST(LiveTakes, AFailedPartLeavesTheTakeToBeRecognisedWhole) {
    testenv::TempDir dir;
    Calls calls;
    calls.fail = true;
    LiveTakes takes(sink_for(calls));
    GrowingTake take(dir.path() + "/take-live.wav");
    takes.start(take.path(), recogniser_for(calls));
    take.add(true, 3200);
    take.add(false, 600);
    ASSERT_TRUE(testenv::wait_until([&] { return calls.count() == 1; }));
    // Would complete a second part, as in the test above, had the first not failed.
    take.add(true, 3200);
    take.add(false, 600);
    const auto result = takes.finish(take.path());
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->failed);
    EXPECT_EQ(calls.count(), 1u) << "no part after a failed one";
    EXPECT_TRUE(calls.shown.empty());
}

TEST(LiveTakes, ADiscardedTakeIsLetGo) {
    testenv::TempDir dir;
    Calls calls;
    LiveTakes takes(sink_for(calls));
    GrowingTake take(dir.path() + "/take-live.wav");
    takes.start(take.path(), recogniser_for(calls));
    // Half a second of speech with no pause gives nothing to cut, so the recogniser is never
    // called.
    take.add(true, 500);
    // The file goes first: discard must let go of a take whose file no longer exists.
    std::filesystem::remove(take.path());
    takes.discard(take.path());
    EXPECT_EQ(takes.watched(), 0u);
    EXPECT_EQ(calls.count(), 0u);
}

// An empty side adds no space, so joining a first part to empty text gives no leading blank.
TEST(JoinParts, OneSpaceBetweenNonEmptyTexts) {
    EXPECT_EQ(join_parts("hola", "mundo"), "hola mundo");
    EXPECT_EQ(join_parts("", "mundo"), "mundo");
    EXPECT_EQ(join_parts("hola", ""), "hola");
    EXPECT_EQ(join_parts("", ""), "");
}

// The next part's prompt: the vocabulary, trimmed, then the text kept so far
// (all of it: the accuracy benchmark found no gain in fewer words).
TEST(PromptWithKept, VocabularyThenKeptText) {
    EXPECT_EQ(prompt_with_kept("  Quedra, Marta ", "hola mundo"), "Quedra, Marta hola mundo");
    EXPECT_EQ(prompt_with_kept("", " hola mundo "), "hola mundo");
    EXPECT_EQ(prompt_with_kept("Quedra", ""), "Quedra");
}

}  // namespace
}  // namespace quedra::transcribe
