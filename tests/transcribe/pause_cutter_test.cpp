// Where a take being recorded is cut for recognition while the user speaks,
// from patterns of loud and quiet 20 ms frames.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "transcribe/pause_cutter.hpp"

namespace quedra::transcribe {
namespace {

// A pattern of stretches: {loud, frames}.
struct Stretch {
    bool loud;
    std::size_t frames;
};

std::vector<std::size_t> cuts_of(const std::vector<Stretch>& runs) {
    PauseCutter cutter;
    std::vector<std::size_t> cuts;
    for (const Stretch& stretch : runs)
        for (std::size_t i = 0; i < stretch.frames; ++i)
            if (auto cut = cutter.feed(stretch.loud)) cuts.push_back(*cut);
    return cuts;
}

TEST(PauseCutter, CutsAtPausesAfterThreeSecondsOfSpeech) {
    constexpr bool loud = true, quiet = false;
    const struct {
        const char* name;
        std::vector<Stretch> runs;
        std::vector<std::size_t> cuts;
    } cases[] = {
        {"continuous speech", {{loud, 1000}}, {}},
        // 0.5 s of silence before the speech: the 3 s count from the voice.
        {"one pause", {{quiet, 25}, {loud, 150}, {quiet, 30}, {loud, 50}}, {185}},
        {"a pause shorter than 400 ms", {{loud, 200}, {quiet, 19}, {loud, 200}}, {}},
        // The short pause counts as speech: the later pause cuts.
        {"a short pause, then one", {{loud, 100}, {quiet, 19}, {loud, 40}, {quiet, 20}}, {169}},
        {"a pause before 3 s of speech", {{loud, 149}, {quiet, 40}, {loud, 10}}, {}},
        {"speech after an early pause counts on",
         {{loud, 100}, {quiet, 40}, {loud, 20}, {quiet, 20}},
         {170}},
        {"speech ending exactly at release", {{loud, 300}}, {}},
        {"a pause at the very end", {{loud, 300}, {quiet, 20}}, {310}},
        {"two pauses, each after 3 s",
         {{loud, 150}, {quiet, 25}, {loud, 150}, {quiet, 25}, {loud, 10}},
         {160, 335}},
        // After a cut the count starts again at the next voice.
        {"a second pause too soon after a cut",
         {{loud, 150}, {quiet, 20}, {loud, 100}, {quiet, 30}},
         {160}},
        {"a long silence makes one cut", {{loud, 200}, {quiet, 500}}, {210}},
        {"silence only", {{quiet, 500}}, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(cuts_of(c.runs), c.cuts) << c.name;
}

}  // namespace
}  // namespace quedra::transcribe
