// The speed record: warm dictations' samples, the figure they give, the file
// that keeps them across runs.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "model_manager/env_guard.hpp"
#include "transcribe/speed_record.hpp"

namespace fs = std::filesystem;
using quedra::testing::EnvGuard;
using quedra::transcribe::SpeedSample;

namespace {

// Gives each test an empty data folder of its own. XDG_DATA_HOME points into it, so the record is
// read and written at file_ and not in the user's folder. SetUp leaves data/quedra uncreated: the
// first recorded sample has to make it.
class SpeedRecord : public ::testing::Test {
  protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() / ("quedra-speed-" + std::to_string(::getpid()));
        // A crashed run whose process id is used again may have left its folder here.
        fs::remove_all(root_);
        fs::create_directories(root_);
        xdg_.emplace("XDG_DATA_HOME", (root_ / "data").string());
        file_ = root_ / "data/quedra/model_speed.json";
    }
    void TearDown() override {
        // The guard goes before the folder, so the variable is no longer held by the fixture when
        // its target is deleted.
        xdg_.reset();
        fs::remove_all(root_);
    }
    // Gives an empty string for a file that cannot be opened, too.
    static std::string read(const fs::path& file) {
        std::ifstream in(file);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
    fs::path root_, file_;
    std::optional<EnvGuard> xdg_;
};

}  // namespace

// Each sample is audio seconds, then the wait. Takes of 10, 5 and 2.5 s waiting 2, 1 and 0.5 s all
// give 0.2 per second, so 1.0 for 5 s. In the slow row the ratios are 0.2, 0.22, 6, 0.18 and 0.2:
// the median gives 1.0, where a mean would give 6.8.
TEST_F(SpeedRecord, TheFigureIsTheMedianWaitPerAudioSecondTimesFive) {
    struct Row {
        const char* name;
        std::vector<SpeedSample> samples;  // recorded in this order
        std::optional<double> figure;
    };
    const Row rows[] = {
        {"a model never used warm", {}, std::nullopt},
        {"one dictation: its wait scaled to 5 s", {{2.0, 0.4}}, 1.0},
        {"takes of other lengths", {{10.0, 2.0}, {5.0, 1.0}, {2.5, 0.5}}, 1.0},
        {"one odd very slow dictation changes nothing",
         {{5.0, 1.0}, {5.0, 1.1}, {5.0, 30.0}, {5.0, 0.9}, {5.0, 1.0}},
         5.0 * 1.0 / 5.0},
        {"an even count: between the middle two", {{5.0, 1.0}, {5.0, 2.0}}, 1.5},
        {"takes under a second are not samples", {{0.5, 2.0}, {0.9, 2.0}}, std::nullopt},
        {"nor are times that are not positive", {{5.0, 0.0}, {5.0, -1.0}}, std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Otherwise the samples of the row before would count in this row's median.
        fs::remove(file_);
        for (const auto& sample : row.samples) quedra::transcribe::record_speed("tiny", sample);
        const auto figures = quedra::transcribe::measured_seconds_for_5s();
        const auto found = figures.find("tiny");
        // Stops here on a mismatch, so found is not dereferenced below when it is end().
        ASSERT_EQ(found != figures.end(), row.figure.has_value());
        if (row.figure) {
            EXPECT_NEAR(found->second, *row.figure, 1e-9);
        }
        // The same samples without the file between: the calculation itself must leave out the
        // unusable ones.
        EXPECT_EQ(quedra::transcribe::seconds_for_5s(row.samples).has_value(),
                  row.figure.has_value());
    }
}

TEST_F(SpeedRecord, EachModelKeepsItsLastTwentyAcrossARestart) {
    // 30 slow dictations of base, then 20 fast ones: only the fast count.
    for (int i = 0; i < 30; ++i) quedra::transcribe::record_speed("base", {5.0, 4.0});
    for (int i = 0; i < 20; ++i) quedra::transcribe::record_speed("base", {5.0, 1.0});
    // Another model's sample must not push out one of base's.
    quedra::transcribe::record_speed("tiny.en", {4.0, 0.4});
    ASSERT_TRUE(fs::exists(file_));
    // Read afresh from the file, as the next run does.
    const auto record = quedra::transcribe::read_speed_record(file_);
    ASSERT_EQ(record.size(), 2u);
    // The figure alone would not show the limit: with 39 kept, 19 slow and 20 fast, the median
    // would still be a fast one.
    EXPECT_EQ(record.at("base").size(), quedra::transcribe::speed_samples_kept);
    EXPECT_EQ(record.at("tiny.en").size(), 1u);
    const auto figures = quedra::transcribe::measured_seconds_for_5s();
    EXPECT_DOUBLE_EQ(figures.at("base"), 1.0);
    EXPECT_DOUBLE_EQ(figures.at("tiny.en"), 0.5);
    // A model without samples has no entry, not a zero.
    EXPECT_EQ(figures.count("small"), 0u);
    // Written by renaming a temporary file: none is left.
    for (const auto& entry : fs::directory_iterator(file_.parent_path()))
        EXPECT_EQ(entry.path().filename(), "model_speed.json");
}

TEST_F(SpeedRecord, ADamagedRecordIsMovedAsideAndStartedAgain) {
    const char* damaged[] = {
        "",
        "{\"models\": {\"tiny\": [{\"audio\": 5, \"took\": 1}",
        "not json at all",
        "[1, 2, 3]",
        "{\"models\": {\"tiny\": {\"audio\": 5}}}",
        "{\"models\": {\"tiny\": [{\"audio\": \"5\", \"took\": 1}]}}",
        "{\"models\": {\"tiny\": [{\"audio\": 5, \"took\": -1}]}}",
    };
    for (const char* text : damaged) {
        SCOPED_TRACE(text);
        // Clears the previous text's .damaged file as well, so that it cannot pass for this one's.
        fs::remove_all(file_.parent_path());
        fs::create_directories(file_.parent_path());
        // The temporary stream closes at the end of the statement, so the text is on disk before
        // the read.
        std::ofstream(file_) << text;
        // Reading alone moves the file aside; nothing has been recorded yet.
        EXPECT_TRUE(quedra::transcribe::measured_seconds_for_5s().empty());
        EXPECT_FALSE(fs::exists(file_));
        // += adds to a copy of the path without a separator: model_speed.json.damaged, beside the
        // record.
        EXPECT_EQ(read(fs::path(file_) += ".damaged"), text);
        quedra::transcribe::record_speed("tiny", {5.0, 1.0});
        EXPECT_DOUBLE_EQ(quedra::transcribe::measured_seconds_for_5s().at("tiny"), 1.0);
    }
    // A record that cannot be read at all (here a folder in its place) is
    // moved aside too.
    fs::remove_all(file_.parent_path());
    fs::create_directories(file_);
    // No read comes first this time, so recording has to move the folder aside itself.
    quedra::transcribe::record_speed("tiny", {5.0, 1.0});
    EXPECT_TRUE(fs::is_directory(fs::path(file_) += ".damaged"));
    EXPECT_DOUBLE_EQ(quedra::transcribe::measured_seconds_for_5s().at("tiny"), 1.0);
}

TEST_F(SpeedRecord, AFailedWriteCostsOnlyTheSample) {
    // The data folder is a file: nothing can be written under it.
    fs::create_directories(root_ / "data");
    // A regular file where the folder belongs makes creating anything below it fail.
    std::ofstream(root_ / "data/quedra") << "in the way";
    quedra::transcribe::record_speed("tiny", {5.0, 1.0});
    EXPECT_TRUE(quedra::transcribe::measured_seconds_for_5s().empty());
    // No data folder at all: nothing is recorded, nothing fails.
    EnvGuard xdg("XDG_DATA_HOME", std::nullopt);
    // HOME goes too, since the XDG default for the data folder lies under it.
    EnvGuard home("HOME", std::nullopt);
    quedra::transcribe::record_speed("tiny", {5.0, 1.0});
    EXPECT_TRUE(quedra::transcribe::measured_seconds_for_5s().empty());
}
