// The dictation path once per engine, on each engine's fixture model served
// by a local model server: a take downloaded for and recognised, recognised
// in parts at its pauses with live text, recognised whole when a part
// failed, and a burst of takes answered in turn on the one recognition
// state. Then what Parakeet cannot do: a language it does not know and a
// translation are refused before anything is fetched.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fixtures/growing_take.hpp"
#include "fixtures/http_server.hpp"
#include "fixtures/wav_file.hpp"
#include "model_manager/env_guard.hpp"
#include "model_manager/model_manager.hpp"
#include "support/fixture_models.hpp"
#include "support/sha1.hpp"
#include "support/test_env.hpp"
#include "sys/events.hpp"
#include "transcribe/blocking_pool.hpp"
#include "transcribe/live_recognition.hpp"
#include "transcribe/transcribe_local.hpp"

namespace fs = std::filesystem;
using quedra::fixtures::HttpServer;
using quedra::testing::EnvGuard;
using ::testing::HasSubstr;
using ::testing::StartsWith;
namespace tr = quedra::transcribe;

namespace {

struct EngineCase {
    const char* label;
    std::string model;    // the catalogue name the fixture is served as
    std::string fixture;  // says "hola mundo" whatever the audio
};

const EngineCase engines[] = {
    {"Whisper", "tiny", quedra::fixtures::hola_mundo},
    {"Parakeet", "parakeet-tdt-0.6b-v3", quedra::fixtures::parakeet_hola_mundo},
};

class EveryEngine : public ::testing::TestWithParam<EngineCase> {
  protected:
    void SetUp() override {
        const auto& e = GetParam();
        root_ = fs::temp_directory_path() /
                ("quedra-engines-" + std::to_string(::getpid()) + "-" + e.label);
        fs::remove_all(root_);
        fs::create_directories(root_);
        audio_ = (root_ / "take.wav").string();
        quedra::fixtures::write_wav(audio_, {.seconds = 2.0});
        xdg_.emplace("XDG_DATA_HOME", (root_ / "data").string());
        mirror_.emplace("QUEDRA_MODEL_BASE_URL", server_.url("/repo"));
        // Fixtures are no published models: the test build's seams name
        // their hashes and sizes.
        hashes_.emplace("QUEDRA_TEST_MODEL_SHA1",
                        e.model + "=" + quedra::testenv::sha1_of_file(e.fixture));
        sizes_.emplace("QUEDRA_TEST_MODEL_SIZE",
                       e.model + "=" + std::to_string(fs::file_size(e.fixture)));
        server_.route("/repo/ggml-" + e.model + ".bin", HttpServer::file(e.fixture));
        quedra::sys::set_event_sink([this](const std::string& name, const nlohmann::json& payload) {
            std::lock_guard lock(mutex_);
            events_.emplace_back(name, payload);
        });
    }
    void TearDown() override {
        quedra::sys::set_event_sink(nullptr);
        EXPECT_TRUE(tr::wait_blocking_idle_for(std::chrono::seconds(30)));
        fs::remove_all(root_);
    }

    std::vector<std::string> named(const std::string& event) {
        std::lock_guard lock(mutex_);
        std::vector<std::string> out;
        for (const auto& [name, payload] : events_)
            if (name == event)
                out.push_back(payload.is_string() ? payload.get<std::string>() : payload.dump());
        return out;
    }
    std::vector<std::string> live_texts() {
        std::lock_guard lock(mutex_);
        std::vector<std::string> out;
        for (const auto& [name, payload] : events_)
            if (name == "live_text") out.push_back(payload.at("text"));
        return out;
    }
    // The model in place, found to be the published one (parts are
    // recognised only then).
    void install() {
        ASSERT_TRUE(quedra::model_manager::ensure_model(GetParam().model));
        ASSERT_TRUE(quedra::model_manager::is_model_verified(GetParam().model));
    }

    fs::path root_;
    std::string audio_;
    HttpServer server_;
    std::optional<EnvGuard> xdg_, mirror_, hashes_, sizes_;
    std::mutex mutex_;
    std::vector<std::pair<std::string, nlohmann::json>> events_;
};

TEST_P(EveryEngine, ATakeFetchesTheModelAndIsRecognised) {
    const auto& e = GetParam();
    quedra::engine::ModelCache cache;
    const auto text = tr::transcribe_local(audio_, e.model, "es", {}, cache);
    ASSERT_TRUE(text) << text.error();
    EXPECT_EQ(*text, "hola mundo");
    EXPECT_EQ(named("model_download_started"), std::vector<std::string>{e.model});
    EXPECT_EQ(named("model_download_finished"), std::vector<std::string>{e.model});
    // Held: the next take loads nothing.
    ASSERT_TRUE(tr::transcribe_local(audio_, e.model, "es", {}, cache));
    EXPECT_EQ(cache.load_count(), 1);
}

TEST_P(EveryEngine, ATakeIsRecognisedInPartsAtItsPausesWithLiveText) {
    const auto& e = GetParam();
    install();
    quedra::engine::ModelCache cache;
    quedra::fixtures::GrowingTake take((root_ / "take-parts.wav").string());
    tr::recognise_while_recording(take.path(), e.model, "es", {}, cache);
    take.add(true, 3200);
    take.add(false, 600);
    ASSERT_TRUE(quedra::testenv::wait_until([&] { return live_texts().size() == 1; },
                                            std::chrono::seconds(60)));
    take.add(true, 1500);  // released while speaking
    const auto text = tr::transcribe_local(take.path(), e.model, "es", {}, cache);
    ASSERT_TRUE(text) << text.error();
    EXPECT_EQ(live_texts(), std::vector<std::string>{"hola mundo"});
    // The part's text, then the rest's (Whisper's fixture says another text
    // with the part's words as its prompt; Parakeet has no prompt).
    EXPECT_THAT(*text, StartsWith("hola mundo "));
    if (e.model.starts_with("parakeet")) {
        EXPECT_EQ(*text, "hola mundo hola mundo");
    }
    EXPECT_EQ(cache.load_count(), 1);
}

TEST_P(EveryEngine, ATakeWhosePartFailedIsRecognisedWhole) {
    const auto& e = GetParam();
    install();
    const fs::path model = *quedra::model_manager::model_path(e.model);
    quedra::engine::ModelCache cache;
    quedra::fixtures::GrowingTake take((root_ / "take-failed-part.wav").string());
    tr::recognise_while_recording(take.path(), e.model, "es", {}, cache);
    // Damaged after the start: the part's load fails.
    fs::remove(model);
    { std::ofstream(model, std::ios::binary) << "not a model"; }
    take.add(true, 3200);
    take.add(false, 600);
    take.add(true, 1000);
    ASSERT_TRUE(quedra::testenv::wait_until([&] { return cache.load_count() >= 1; },
                                            std::chrono::seconds(30)));
    EXPECT_FALSE(cache.acquire(model.string(), *quedra::model_manager::engine_of(e.model)));
    // Whole again before release, as a download would make it.
    fs::remove(model);
    fs::copy_file(e.fixture, model);
    const auto text = tr::transcribe_local(take.path(), e.model, "es", {}, cache);
    ASSERT_TRUE(text) << text.error();
    EXPECT_EQ(*text, "hola mundo");
    EXPECT_TRUE(live_texts().empty());
}

TEST_P(EveryEngine, ABurstOfTakesIsAnsweredOnOneRecognitionState) {
    const auto& e = GetParam();
    install();
    quedra::engine::ModelCache cache;
    std::vector<std::future<quedra::Result<std::string>>> answers;
    for (int i = 0; i < 8; ++i) {
        answers.push_back(std::async(std::launch::async, [&] {
            return tr::transcribe_local(audio_, e.model, "es", {}, cache);
        }));
    }
    for (auto& answer : answers) {
        const auto text = answer.get();
        ASSERT_TRUE(text) << text.error();
        EXPECT_EQ(*text, "hola mundo");
    }
    EXPECT_EQ(cache.load_count(), 1);
    EXPECT_EQ(cache.state_count(), 1);
}

INSTANTIATE_TEST_SUITE_P(Engines, EveryEngine, ::testing::ValuesIn(engines),
                         [](const auto& info) { return std::string(info.param.label); });

// With Parakeet, a spoken language it does not know and a translation are
// refused before the model is fetched, whatever the take holds; Whisper
// does both.
TEST(ParakeetLimits, ALanguageItDoesNotKnowAndTranslationAreRefusedBeforeAnyDownload) {
    const quedra::testenv::TempDir dir;
    HttpServer server;
    EnvGuard xdg("XDG_DATA_HOME", (fs::path(dir.path()) / "data").string());
    EnvGuard mirror("QUEDRA_MODEL_BASE_URL", server.url("/repo"));
    const std::string audio = (fs::path(dir.path()) / "take.wav").string();
    quedra::fixtures::write_wav(audio, {.seconds = 2.0});
    quedra::engine::ModelCache cache;
    const std::string parakeet = "parakeet-tdt-0.6b-v3";
    struct Row {
        std::optional<std::string> language;
        std::optional<std::string> task;
        const char* refusal;
    };
    const Row rows[] = {
        {"ca", std::nullopt, "no reconoce el idioma «ca»"},
        {" ca ", std::nullopt, "no reconoce el idioma «ca»"},
        {"es", "translate", "solo transcribe"},
        {"auto", "translate", "solo transcribe"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.language.value_or("(none)") + " " + row.task.value_or("transcribe"));
        tr::LocalOptions options;
        options.task = row.task;
        const auto text = tr::transcribe_local(audio, parakeet, row.language, options, cache);
        ASSERT_FALSE(text);
        EXPECT_THAT(text.error(), HasSubstr(row.refusal));
        EXPECT_THAT(text.error(), HasSubstr("Whisper"));
        // Nor are parts recognised while such a take is recorded.
        quedra::fixtures::GrowingTake take((fs::path(dir.path()) / "take-growing.wav").string());
        tr::recognise_while_recording(take.path(), parakeet, row.language, options, cache);
        EXPECT_EQ(tr::live_takes().watched(), 0u);
    }
    EXPECT_TRUE(server.requested_paths().empty()) << "nothing was fetched";
    EXPECT_EQ(cache.load_count(), 0);
}

}  // namespace
