// The app's recognition path on real speech with a real model: OpenAI's
// base Whisper, fetched from the Hugging Face hub and converted, on takes of
// the speech corpus (bench/corpus). The real-model stage (scripts/run-tests
// PRESET real) fetches both and names them in QUEDRA_REAL_MODELS and
// QUEDRA_CORPUS_DIR; without them every test here is skipped.
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "fixtures/growing_take.hpp"
#include "support/sha1.hpp"
#include "support/test_env.hpp"
#include "text_errors.hpp"
#include "transcribe/live_recognition.hpp"
#include "transcribe/transcribe_local.hpp"
#include "engine/model_cache.hpp"

namespace fs = std::filesystem;
using quedra::transcribe::LocalOptions;
using quedra::transcribe::transcribe_local;

namespace {

struct Take {
    std::string file, id, lang, noise, kind, text;
};

class RealSpeech : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* models = std::getenv("QUEDRA_REAL_MODELS");
        const char* corpus = std::getenv("QUEDRA_CORPUS_DIR");
        if (!models || !*models || !corpus || !*corpus)
            GTEST_SKIP() << "skipped: needs real models from the Hugging Face hub and the speech "
                            "corpus, which only the real-model stage fetches and makes";
        corpus_ = corpus;
        std::ifstream manifest(corpus_ / "manifest.tsv");
        ASSERT_TRUE(manifest) << "no manifest in " << corpus_;
        std::string line;
        std::getline(manifest, line);  // the column names
        while (std::getline(manifest, line)) {
            std::vector<std::string> cols;
            std::stringstream row(line);
            for (std::string col; std::getline(row, col, '\t');) cols.push_back(col);
            cols.resize(8);
            takes_.push_back({cols[0], cols[1], cols[2], cols[5], cols[6], cols[7]});
        }
        root_ = fs::temp_directory_path() / ("quedra-real-" + std::to_string(::getpid()));
        fs::create_directories(root_ / "data/quedra/models");
        fs::create_symlink(fs::path(models) / "ggml-base.bin",
                           root_ / "data/quedra/models/ggml-base.bin");
        xdg_.emplace("XDG_DATA_HOME", (root_ / "data").string());
        // The converted model is not the published file: the test build's
        // hash seam names it.
        hashes_.emplace(
            "QUEDRA_TEST_MODEL_SHA1",
            "base=" + quedra::testenv::sha1_of_file(fs::path(models) / "ggml-base.bin"));
    }
    void TearDown() override {
        hashes_.reset();
        xdg_.reset();
        if (!root_.empty()) fs::remove_all(root_);
    }

    const Take& take(const std::string& file) {
        for (const auto& t : takes_)
            if (t.file == file) return t;
        ADD_FAILURE() << "no take " << file << " in the corpus";
        static const Take none;
        return none;
    }
    std::string path(const Take& t) const { return (corpus_ / t.file).string(); }

    fs::path corpus_, root_;
    std::vector<Take> takes_;
    std::optional<quedra::testenv::ScopedEnv> xdg_, hashes_;
    quedra::engine::ModelCache cache_;
};

// Writes the take's samples into `growing` as arecord would while it
// records: its header with open sizes, then 125 ms of samples every 125 ms.
void record_in_real_time(const std::string& take, const std::string& growing) {
    std::ifstream in(take, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    quedra::fixtures::GrowingTake recording(growing);
    for (std::size_t at = bytes.find("data") + 8; at < bytes.size(); at += 4000) {
        recording.append(bytes.substr(at, 4000));
        std::this_thread::sleep_for(std::chrono::milliseconds(125));
    }
}

}  // namespace

TEST_F(RealSpeech, NonSpeechClipsGiveNoText) {
    int clips = 0;
    for (const auto& t : takes_) {
        if (t.kind.rfind("nonspeech", 0) != 0) continue;
        ++clips;
        for (const char* language : {"es", "en"}) {
            const auto text = transcribe_local(path(t), "base", language, {}, cache_);
            ASSERT_TRUE(text) << t.file << ": " << text.error();
            EXPECT_EQ(*text, "") << t.file << " in " << language;
        }
    }
    EXPECT_GE(clips, 6);
}

// The fitted window and recognition at pauses while the take is recorded
// (the app's defaults) against the model's whole window. On the human sample
// the words are the same. On synthetic voices the model hesitates, and any
// change of window or cut changes a word or two where it does (a pause cut
// right after "street" gave "treat"): there each mode stays within 10 points
// of the whole window's word error rate on every take; the accuracy
// benchmark holds their averages to half a point and one point.
TEST_F(RealSpeech, FittedWindowAndPausesKeepTheWholeWindowsWords) {
    const struct {
        const char* file;
        bool same_words;
    } cases[] = {
        {"en-jfk.wav", true}, {"es-19-s150-clean.wav", false}, {"en-18-s150-clean.wav", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const Take& t = take(c.file);
        LocalOptions whole;
        whole.window = "full";
        const auto full = transcribe_local(path(t), "base", t.lang, whole, cache_);
        ASSERT_TRUE(full) << full.error();
        const auto fitted = transcribe_local(path(t), "base", t.lang, {}, cache_);
        ASSERT_TRUE(fitted) << fitted.error();

        const std::string growing = (root_ / ("take-" + t.id + ".wav")).string();
        std::ofstream(growing).close();  // the take exists once recording starts
        quedra::transcribe::recognise_while_recording(growing, "base", t.lang, {}, cache_);
        record_in_real_time(path(t), growing);
        const auto paused = transcribe_local(growing, "base", t.lang, {}, cache_);
        ASSERT_TRUE(paused) << paused.error();

        const double reference = quedra::accuracy::word_errors(t.text, *full).percent();
        for (const auto& [mode, text] : {std::pair{"fitted", *fitted}, {"at pauses", *paused}}) {
            if (c.same_words)
                EXPECT_EQ(quedra::accuracy::normalise(text), quedra::accuracy::normalise(*full))
                    << mode;
            else
                EXPECT_LE(quedra::accuracy::word_errors(t.text, text).percent(), reference + 10.0)
                    << mode << ": \"" << text << "\"; the whole window: \"" << *full << "\"";
        }
    }
}
