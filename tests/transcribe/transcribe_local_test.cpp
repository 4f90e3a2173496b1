// transcribe_local with the real model store, a local model server and
// fixture models served as "tiny" (real weights cannot be
// downloaded here; the fixtures say a known text whatever the audio).
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <whisper.h>

#include "app/commands.hpp"
#include "fixtures/damaged_model.hpp"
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
#include "transcribe/held_model.hpp"
#include "transcribe/live_recognition.hpp"
#include "transcribe/transcribe_local.hpp"

namespace fs = std::filesystem;
using quedra::fixtures::HttpServer;
using quedra::testing::EnvGuard;
using ::testing::ElementsAre;

namespace {

using quedra::fixtures::hola_mundo;
const std::string jfk = QUEDRA_JFK_WAV;

struct Event {
    std::string name;
    nlohmann::json payload;
};

class TranscribeLocal : public ::testing::Test {
  protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() / ("quedra-tl-" + std::to_string(::getpid()));
        fs::remove_all(root_);
        fs::create_directories(root_);
        audio_ = (root_ / "tarvo_rec.wav").string();
        quedra::fixtures::write_wav(audio_, {.seconds = 2.0});
        xdg_.emplace("XDG_DATA_HOME", (root_ / "data").string());
        mirror_.emplace("QUEDRA_MODEL_BASE_URL", server_.url("/repo"));
        // The fixture is no published model: the test build's hash seam names it.
        hashes_.emplace("QUEDRA_TEST_MODEL_SHA1",
                        "tiny=" + quedra::testenv::sha1_of_file(hola_mundo));
        models_ = root_ / "data/quedra/models";
        quedra::sys::set_event_sink([this](const std::string& name, const nlohmann::json& payload) {
            std::lock_guard lock(mutex_);
            events_.push_back({name, payload});
        });
    }
    void TearDown() override {
        quedra::sys::set_event_sink(nullptr);
        hashes_.reset();
        mirror_.reset();
        xdg_.reset();
        fs::remove_all(root_);
    }

    // The events without the progress reports, which depend on timing.
    std::vector<std::string> milestones() {
        std::lock_guard lock(mutex_);
        std::vector<std::string> out;
        for (const auto& e : events_) {
            if (e.name != "model_download_progress") out.push_back(e.name + " " + e.payload.dump());
        }
        return out;
    }
    std::vector<Event> progress() {
        std::lock_guard lock(mutex_);
        std::vector<Event> out;
        for (const auto& e : events_) {
            if (e.name == "model_download_progress") out.push_back(e);
        }
        return out;
    }

    fs::path root_, models_;
    std::string audio_;
    HttpServer server_;
    std::optional<EnvGuard> xdg_, mirror_, hashes_;
    std::mutex mutex_;
    std::vector<Event> events_;
};

}  // namespace

TEST_F(TranscribeLocal, MissingAudioFailsFirstWithoutEvents) {
    const std::string missing = (root_ / "gone.wav").string();
    const auto text = quedra::transcribe::transcribe_local(missing, "huge", std::nullopt);
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error(), "audio no existe: " + missing);
    EXPECT_TRUE(milestones().empty());
    EXPECT_TRUE(server_.requests().empty());
}

TEST_F(TranscribeLocal, EventSequences) {
    struct Row {
        const char* name;
        bool model_in_place;
        HttpServer::Handler server;
        std::vector<std::string> events;
        std::string result;  // text, or "error: ..." for a failure
    };
    const Row rows[] = {
        {"model ready: no event", true, nullptr, {}, "hola mundo"},
        {"model downloaded: started, then finished",
         false,
         HttpServer::file(hola_mundo),
         {R"(model_download_started "tiny")", R"(model_download_finished "tiny")"},
         "hola mundo"},
        {"model not obtained: started alone",
         false,
         HttpServer::status(404, "Not Found"),
         {R"(model_download_started "tiny")"},
         "error: error HTTP descargando modelo: The requested URL returned error: 404"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        fs::remove_all(models_);
        fs::create_directories(models_);
        {
            std::lock_guard lock(mutex_);
            events_.clear();
        }
        if (row.model_in_place) fs::create_symlink(hola_mundo, models_ / "ggml-tiny.bin");
        if (row.server) server_.route("/repo/ggml-tiny.bin", row.server);

        const auto text = quedra::transcribe::transcribe_local(audio_, "tiny", "es");
        EXPECT_EQ(text ? *text : "error: " + text.error(), row.result);
        EXPECT_EQ(milestones(), row.events);
    }
}

TEST_F(TranscribeLocal, AFileThatIsNotThePublishedOneIsFetchedAgain) {
    // One flipped byte in the weights: whisper.cpp would load it, the hash
    // tells it from the published file.
    struct Row {
        const char* name;
        HttpServer::Handler server;
        std::vector<std::string> events;
        bool replaced;
    };
    const Row rows[] = {
        {"fetched: the banner comes with the first bytes",
         HttpServer::file(hola_mundo),
         {R"(model_download_started "tiny")", R"(model_download_finished "tiny")"},
         true},
        {"repository refuses: the file is used as it is, without a banner",
         HttpServer::status(404, "Not Found"),
         {},
         false},
    };
    quedra::fixtures::Damage flip;
    for (auto& d : quedra::fixtures::model_damages())
        if (d.reason.empty()) flip = d;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        fs::remove_all(models_);
        fs::create_directories(models_);
        {
            std::lock_guard lock(mutex_);
            events_.clear();
        }
        quedra::fixtures::write_damaged(hola_mundo, models_ / "ggml-tiny.bin", flip);
        server_.route("/repo/ggml-tiny.bin", row.server);
        quedra::engine::ModelCache cache;
        const auto text = quedra::transcribe::transcribe_local(audio_, "tiny", "es", {}, cache);
        ASSERT_TRUE(text) << text.error();
        EXPECT_EQ(*text, "hola mundo");
        EXPECT_EQ(milestones(), row.events);
        EXPECT_EQ(fs::exists(models_ / "ggml-tiny.bin.bad"), row.replaced);
    }
}

TEST_F(TranscribeLocal, DownloadProgressIsReportedAFewTimesASecond) {
    // Served slowly enough that the throttle matters.
    server_.route("/repo/ggml-tiny.bin",
                  HttpServer::ggml_zeros(77700000, std::chrono::microseconds(1500)));
    // The same bytes in a file, for the hash the download must match.
    const fs::path zeros = root_ / "zeros.bin";
    std::ofstream(zeros, std::ios::binary).write("lmgg", 4);
    fs::resize_file(zeros, 77700000);
    EnvGuard hashes("QUEDRA_TEST_MODEL_SHA1", "tiny=" + quedra::testenv::sha1_of_file(zeros));
    const auto started = std::chrono::steady_clock::now();
    // The body is a valid download but no model: recognition then fails.
    const auto text = quedra::transcribe::transcribe_local(audio_, "tiny", std::nullopt);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    ASSERT_FALSE(text);
    EXPECT_THAT(text.error(), ::testing::StartsWith("modelo no válido "));

    const auto reports = progress();
    ASSERT_GE(reports.size(), 2u);
    EXPECT_LE(reports.size(), static_cast<std::size_t>(seconds * 10) + 2);
    EXPECT_EQ(reports.front().payload["model"], "tiny");
    EXPECT_EQ(reports.front().payload["total"], 77700000);
    EXPECT_EQ(reports.back().payload["received"], 77700000);
    EXPECT_THAT(milestones(), ElementsAre(R"(model_download_started "tiny")",
                                          R"(model_download_finished "tiny")"));
}

TEST_F(TranscribeLocal, ModelDefaultsToSmall) {
    server_.route("/repo/ggml-small.bin", HttpServer::status(404, "Not Found"));
    const auto text = quedra::transcribe::transcribe_local(audio_, std::nullopt, std::nullopt);
    ASSERT_FALSE(text);
    EXPECT_THAT(milestones(), ElementsAre(R"(model_download_started "small")"));
    ASSERT_EQ(server_.requests().size(), 1u);
    EXPECT_THAT(server_.requests()[0], ::testing::StartsWith("GET /repo/ggml-small.bin "));
}

namespace {

quedra::app::Answer call(const std::string& name, const nlohmann::json& args) {
    quedra::sys::WorkerPool pool(quedra::app::command_pool_options);
    std::promise<quedra::app::Answer> answer;
    quedra::app::dispatch(quedra::app::command_table(), pool, {}, name, args,
                          [&](quedra::app::Answer a) { answer.set_value(std::move(a)); });
    return answer.get_future().get();
}

}  // namespace

// The rows of the command table, on whisper.cpp's speech sample.
TEST_F(TranscribeLocal, ThroughTheCommandTable) {
    fs::create_directories(models_);
    fs::create_symlink(hola_mundo, models_ / "ggml-tiny.bin");
    const auto answer = call("transcribe_local", {{"audioPath", jfk},
                                                  {"model", "tiny"},
                                                  {"language", nullptr},
                                                  {"initialPrompt", "Quedra"},
                                                  {"task", "transcribe"}});
    ASSERT_TRUE(answer.ok) << answer.error_text();
    EXPECT_EQ(answer.value, "hola Quedra");

    EXPECT_EQ(call("whisper_model_ready", {{"size", "tiny"}}).value, true);
    EXPECT_EQ(call("whisper_model_ready", {{"size", "base"}}).value, false);
    EXPECT_EQ(call("whisper_model_ready", {{"size", "Small"}}).value, false);
    EXPECT_EQ(call("whisper_model_size", {{"size", "large-v3"}}).value, 3096000000u);
    EXPECT_EQ(call("whisper_model_size", {{"size", "large"}}).value, 0);
    const auto bad = call("transcribe_local", {{"audioPath", jfk}, {"task", 1}});
    EXPECT_FALSE(bad.ok);

    // The fixture answers the translate task with another first word; only
    // the exact task name translates.
    for (const auto& [task, text] :
         {std::pair("translate", "hello mundo"), std::pair("Translate", "hola mundo")}) {
        const auto said =
            call("transcribe_local",
                 {{"audioPath", jfk}, {"model", "tiny"}, {"language", "es"}, {"task", task}});
        ASSERT_TRUE(said.ok) << said.error_text();
        EXPECT_EQ(said.value, text) << task;
    }

    // withLanguage adds the language recognised in: the one asked for, or
    // the one whisper.cpp detected (a code it knows) for an automatic one.
    const auto asked =
        call("transcribe_local",
             {{"audioPath", jfk}, {"model", "tiny"}, {"language", "es"}, {"withLanguage", true}});
    ASSERT_TRUE(asked.ok) << asked.error_text();
    EXPECT_EQ(asked.value, (nlohmann::json{{"text", "hola mundo"}, {"language", "es"}}));
    const auto detected =
        call("transcribe_local", {{"audioPath", jfk}, {"model", "tiny"}, {"withLanguage", true}});
    ASSERT_TRUE(detected.ok) << detected.error_text();
    EXPECT_EQ(detected.value["text"], "hola mundo");
    const std::string code = detected.value["language"];
    EXPECT_GE(whisper_lang_id(code.c_str()), 0) << code;
    EXPECT_FALSE(call("transcribe_local", {{"audioPath", jfk}, {"withLanguage", "yes"}}).ok);
}

TEST_F(TranscribeLocal, AHeldModelServesThePreloadAndEveryTranscriptionAfterIt) {
    // The preload's task gives its lease back on its own thread, perhaps
    // after the transcriptions that joined it: the cache must outlive it,
    // also when an assertion ends the test early.
    struct CacheThatOutlivesThePreload {
        quedra::engine::ModelCache cache;
        ~CacheThatOutlivesThePreload() {
            EXPECT_TRUE(quedra::transcribe::wait_blocking_idle_for(std::chrono::seconds(10)));
        }
    } held;
    auto& cache = held.cache;
    fs::create_directories(models_);
    fs::create_symlink(hola_mundo, models_ / "ggml-tiny.bin");
    EXPECT_TRUE(quedra::transcribe::preload_model(cache, "tiny"));
    for (int take = 1; take <= 2; ++take) {
        SCOPED_TRACE(take);
        const auto text = quedra::transcribe::transcribe_local(audio_, "tiny", "es", {}, cache);
        ASSERT_TRUE(text) << text.error();
        EXPECT_EQ(*text, "hola mundo");
    }
    EXPECT_EQ(cache.load_count(), 1);
    EXPECT_EQ(cache.held_path(), (models_ / "ggml-tiny.bin").string());
    EXPECT_TRUE(milestones().empty());
}

// Takes queued at once (a burst of calls through the bridge) wait for the
// model's one recognition state, each reading its take only once its turn
// has come; with a state each, fifty held 3.2 GB with tiny (bench_transcribe
// --burst prints the memory).
TEST_F(TranscribeLocal, ABurstOfTranscriptionsSharesOneRecognitionState) {
    struct CacheThatOutlivesTheBurst {
        quedra::engine::ModelCache cache;
        ~CacheThatOutlivesTheBurst() {
            EXPECT_TRUE(quedra::transcribe::wait_blocking_idle_for(std::chrono::seconds(30)));
        }
    } held;
    auto& cache = held.cache;
    fs::create_directories(models_);
    fs::create_symlink(hola_mundo, models_ / "ggml-tiny.bin");
    constexpr int takes = 16;
    std::vector<std::future<quedra::Result<std::string>>> answers;
    for (int i = 0; i < takes; ++i) {
        answers.push_back(std::async(std::launch::async, [&] {
            return quedra::transcribe::transcribe_local(audio_, "tiny", "es", {}, cache);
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

TEST_F(TranscribeLocal, APreloadNeverDownloads) {
    server_.route("/repo/ggml-tiny.bin", HttpServer::file(hola_mundo));
    quedra::engine::ModelCache cache;
    EXPECT_FALSE(quedra::transcribe::preload_model(cache, "tiny"));
    // A damaged file is not loaded either: the transcription replaces it.
    fs::create_directories(models_);
    std::ofstream(models_ / "ggml-tiny.bin") << "not a model";
    EXPECT_FALSE(quedra::transcribe::preload_model(cache, "tiny"));
    EXPECT_EQ(cache.load_count(), 0);
    EXPECT_TRUE(server_.requests().empty());
    EXPECT_TRUE(milestones().empty());
}

TEST_F(TranscribeLocal, APreloadLoadsNoFileThatIsNotThePublishedOne) {
    // Sound in structure, so whisper.cpp would load it; its hash differs.
    quedra::fixtures::Damage flip;
    for (auto& d : quedra::fixtures::model_damages())
        if (d.reason.empty()) flip = d;
    fs::create_directories(models_);
    quedra::fixtures::write_damaged(hola_mundo, models_ / "ggml-tiny.bin", flip);
    quedra::engine::ModelCache cache;
    // Taken for ready until hashed: the preload starts, hashes, and stops.
    EXPECT_TRUE(quedra::transcribe::preload_model(cache, "tiny"));
    EXPECT_TRUE(quedra::transcribe::wait_blocking_idle_for(std::chrono::seconds(30)));
    EXPECT_EQ(cache.load_count(), 0);
    EXPECT_EQ(quedra::model_manager::verified_model("tiny").error(),
              "el fichero del modelo tiny no es el publicado");
    // Known now: no preload is started at the next key press.
    EXPECT_FALSE(quedra::transcribe::preload_model(cache, "tiny"));
    EXPECT_TRUE(server_.requests().empty());
}

TEST_F(TranscribeLocal, TheKeepSettingAndTheChosenModelReachTheHeldModel) {
    using namespace std::chrono_literals;
    using quedra::engine::KeepModel;
    const struct {
        const char* name;
        std::optional<KeepModel> keep;
    } names[] = {
        {"off", KeepModel{.period = 0s}},
        {"5m", KeepModel{.period = 5min}},
        {"30m", KeepModel{.period = 30min}},
        {"always", KeepModel{.forever = true}},
        {"10m", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& row : names) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(quedra::transcribe::keep_model_from_name(row.name), row.keep);
    }

    quedra::engine::ModelCache cache;
    fs::create_directories(models_);
    fs::create_symlink(hola_mundo, models_ / "ggml-tiny.bin");
    const auto hold_tiny = [&] {
        ASSERT_TRUE(quedra::transcribe::transcribe_local(audio_, "tiny", "es", {}, cache));
        ASSERT_TRUE(cache.held_path());
    };
    using quedra::transcribe::configure_held_model;
    hold_tiny();
    ASSERT_TRUE(configure_held_model(cache, "5m", "tiny"));
    EXPECT_TRUE(cache.held_path()) << "nothing changed, yet the model was freed";
    ASSERT_TRUE(configure_held_model(cache, "5m", "base"));
    EXPECT_EQ(cache.held_path(), std::nullopt) << "another model was chosen";
    hold_tiny();
    ASSERT_TRUE(configure_held_model(cache, "always", "tiny"));
    EXPECT_EQ(cache.held_path(), std::nullopt) << "the setting changed";
    EXPECT_TRUE(cache.keep().forever);

    hold_tiny();
    const auto refused = configure_held_model(cache, "sometimes", "tiny");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "unknown keepModel value: sometimes");
    EXPECT_TRUE(cache.held_path()) << "a refused setting changed something";

    const auto answer = call("set_model_keep", {{"keep", "sometimes"}, {"model", "tiny"}});
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.error_text(), "unknown keepModel value: sometimes");
    EXPECT_EQ(call("preload_model", {{"model", "base"}}).value, false);
    EXPECT_EQ(call("preload_model", {}).error_text(),
              "invalid args `model` for command `preload_model`: command preload_model missing "
              "required key model");
}

// The fixture model says " hola mundo" without a prompt, " hola Quedra" with
// the prompt "Quedra", and something else for a longer prompt: each part's
// prompt shows in its text.
TEST_F(TranscribeLocal, ATakeRecognisedInPartsWhileRecordedHasOnlyItsRestRecognisedAtRelease) {
    quedra::engine::ModelCache cache;
    fs::create_directories(models_);
    fs::create_symlink(hola_mundo, models_ / "ggml-tiny.bin");
    // Parts are recognised only on a file found to be the published one.
    ASSERT_TRUE(quedra::model_manager::verified_model("tiny"));
    quedra::transcribe::LocalOptions options;
    options.initial_prompt = "Quedra";
    const auto part_events = [this] {
        std::lock_guard lock(mutex_);
        std::vector<std::string> texts;
        for (const auto& e : events_)
            if (e.name == "live_text") texts.push_back(e.payload.at("text"));
        return texts;
    };

    quedra::fixtures::GrowingTake take((root_ / "take-parts.wav").string());
    quedra::transcribe::recognise_while_recording(take.path(), "tiny", "es", options, cache);
    take.add(true, 3200);
    take.add(false, 600);
    ASSERT_TRUE(quedra::testenv::wait_until([&] { return part_events().size() == 1; },
                                            std::chrono::seconds(60)));
    take.add(true, 1500);  // released while speaking

    const auto text =
        quedra::transcribe::transcribe_local(take.path(), "tiny", "es", options, cache);
    ASSERT_TRUE(text) << text.error();
    EXPECT_EQ(part_events(), (std::vector<std::string>{"hola Quedra"}));
    // The rest's prompt is the vocabulary and the kept text: what the
    // fixture says for that prompt (it says the same whatever the audio).
    quedra::transcribe::LocalOptions rest_options;
    rest_options.initial_prompt = "Quedra hola Quedra";
    const auto rest =
        quedra::transcribe::transcribe_local(audio_, "tiny", "es", rest_options, cache);
    ASSERT_TRUE(rest) << rest.error();
    EXPECT_NE(*rest, "hola Quedra");
    EXPECT_EQ(*text, "hola Quedra " + *rest);
    EXPECT_EQ(cache.load_count(), 1);

    // A model not downloaded yet: no parts, the take whole at release.
    quedra::fixtures::GrowingTake other((root_ / "take-whole.wav").string());
    quedra::transcribe::recognise_while_recording(other.path(), "base", "es", {}, cache);
    EXPECT_EQ(quedra::transcribe::live_takes().watched(), 0u);
}

// A part that fails (here the model file changed under the held model and
// cannot be loaded again) leaves the take to be recognised whole at release.
TEST_F(TranscribeLocal, ATakeWhosePartFailedIsRecognisedWhole) {
    quedra::engine::ModelCache cache;
    fs::create_directories(models_);
    const fs::path model = models_ / "ggml-tiny.bin";
    fs::copy_file(hola_mundo, model);
    ASSERT_TRUE(quedra::model_manager::verified_model("tiny"));
    ASSERT_TRUE(cache.preload(model.string()));
    quedra::transcribe::LocalOptions options;
    options.initial_prompt = "Quedra";

    quedra::fixtures::GrowingTake take((root_ / "take-failed-part.wav").string());
    quedra::transcribe::recognise_while_recording(take.path(), "tiny", "es", options, cache);
    // Damaged after the start: the part's load fails.
    { std::ofstream(model, std::ios::binary | std::ios::trunc) << "not a model"; }
    take.add(true, 3200);
    take.add(false, 600);
    take.add(true, 1000);
    // Whole again before release, as a download would make it, once the
    // part's load has failed.
    ASSERT_TRUE(quedra::testenv::wait_until([&] { return cache.load_count() >= 2; },
                                            std::chrono::seconds(30)));
    // Joins the part's load (or fails again): no load reads the file after this.
    EXPECT_FALSE(cache.acquire(model.string()));
    fs::remove(model);
    fs::copy_file(hola_mundo, model);

    const auto text =
        quedra::transcribe::transcribe_local(take.path(), "tiny", "es", options, cache);
    ASSERT_TRUE(text) << text.error();
    EXPECT_EQ(*text, "hola Quedra");
    std::lock_guard lock(mutex_);
    for (const auto& e : events_) EXPECT_NE(e.name, "live_text") << e.payload.dump();
}
