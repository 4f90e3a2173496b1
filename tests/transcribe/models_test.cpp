// The models the window manages: the list, downloading one ahead, deleting
// one; with the real model store, a local model server and the fixture
// model served as "tiny" (and as "tiny.en").
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/commands.hpp"
#include "fixtures/damaged_model.hpp"
#include "fixtures/http_server.hpp"
#include "fixtures/wav_file.hpp"
#include "model_manager/env_guard.hpp"
#include "model_manager/model_manager.hpp"
#include "support/fixture_models.hpp"
#include "support/sha1.hpp"
#include "support/test_env.hpp"
#include "sys/events.hpp"
#include "sys/fd.hpp"
#include "transcribe/blocking_pool.hpp"
#include "transcribe/models.hpp"
#include "transcribe/speed_record.hpp"
#include "transcribe/transcribe_local.hpp"

namespace fs = std::filesystem;
using quedra::fixtures::hola_mundo;
using quedra::fixtures::HttpServer;
using quedra::testing::EnvGuard;
using ::testing::ElementsAre;

namespace {

// Runs one command through the application's command table on a pool of its own and waits for the
// answer, so tests can treat it as a plain call. It takes no model cache, which is why tests that
// need a particular cache call the functions in `quedra::transcribe` directly.
quedra::app::Answer invoke(const std::string& name, const nlohmann::json& args) {
    quedra::sys::WorkerPool pool(quedra::app::command_pool_options);
    std::promise<quedra::app::Answer> answer;
    quedra::app::dispatch(quedra::app::command_table(), pool, {}, name, args,
                          [&](quedra::app::Answer a) { answer.set_value(std::move(a)); });
    return answer.get_future().get();
}

// Picks the first listed damage with an empty `reason`. The tests need a file that fails its hash
// check and yet can still be loaded and used for a dictation. If no such damage were listed, a
// default one would be returned.
quedra::fixtures::Damage flipped_weight() {
    for (auto& d : quedra::fixtures::model_damages())
        if (d.reason.empty()) return d;
    return {};
}

// Runs the real model store in a temporary data folder, with a local server in place of the
// download site and the fixture model's hash accepted for two catalogue names. Events are
// collected so that tests can compare them exactly. SetUp has to redirect the environment before
// any test touches the store, and TearDown must let background work end before undoing it.
class Models : public ::testing::Test {
  protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() / ("quedra-models-" + std::to_string(::getpid()));
        fs::remove_all(root_);
        fs::create_directories(root_);
        audio_ = (root_ / "take.wav").string();
        quedra::fixtures::write_wav(audio_, {.seconds = 2.0});
        // Moves the store below the test's folder, so `models_` further down has to spell the same
        // place: data/quedra/models.
        xdg_.emplace("XDG_DATA_HOME", (root_ / "data").string());
        // Downloads are asked from this base address, so a test serves a model by setting a route
        // such as /repo/ggml-tiny.bin.
        mirror_.emplace("QUEDRA_MODEL_BASE_URL", server_.url("/repo"));
        const std::string sha1 = quedra::testenv::sha1_of_file(hola_mundo);
        // The value is a list of name=hash pairs separated by commas. The fixture is not the
        // published tiny model, so without this it would fail the check under either name.
        hashes_.emplace("QUEDRA_TEST_MODEL_SHA1", "tiny=" + sha1 + ",tiny.en=" + sha1);
        models_ = root_ / "data/quedra/models";
        fs::create_directories(models_);
        // Events may arrive from a thread that is downloading, hence the lock. An event is stored
        // as its name, a space and its JSON payload, so a string payload keeps its quotes:
        // model_download_started "tiny". Progress is counted apart, because the number of reports
        // is not something a test can compare exactly.
        quedra::sys::set_event_sink([this](const std::string& name, const nlohmann::json& payload) {
            std::lock_guard lock(mutex_);
            if (name != "model_download_progress") {
                events_.push_back(name + " " + payload.dump());
            } else {
                progress_ += 1;
            }
        });
    }
    void TearDown() override {
        // The sink holds a pointer to this fixture, so it is removed before the fixture's members
        // go away.
        quedra::sys::set_event_sink(nullptr);
        // Background work could still be using the store. It has to finish while the environment
        // still points at the test's folder and before that folder is deleted.
        EXPECT_TRUE(quedra::transcribe::wait_blocking_idle_for(std::chrono::seconds(30)));
        hashes_.reset();
        mirror_.reset();
        xdg_.reset();
        fs::remove_all(root_);
    }

    // Returns the events so far and empties the list, so a call made just to discard the result
    // marks the start of what the next call reports.
    std::vector<std::string> take_events() {
        std::lock_guard lock(mutex_);
        return std::exchange(events_, {});
    }
    // Counts over the whole test; unlike the event list it is not reset by reading.
    int progress_reports() {
        std::lock_guard lock(mutex_);
        return progress_;
    }
    // Returns a copy of the entry with that name, or JSON null if there is none. Calling `at` on
    // null throws, so a missing model fails the test instead of passing unnoticed.
    static nlohmann::json entry(const nlohmann::json& list, const std::string& name) {
        for (const auto& m : list.at("models"))
            if (m.at("name") == name) return m;
        return nullptr;
    }

    fs::path root_, models_;
    std::string audio_;
    HttpServer server_;
    // Optional so that SetUp can start these settings and TearDown can end them at a chosen
    // moment, before the folder is removed.
    std::optional<EnvGuard> xdg_, mirror_, hashes_;
    std::mutex mutex_;
    std::vector<std::string> events_;
    int progress_ = 0;
};

}  // namespace

TEST_F(Models, TheListShowsWhatIsOnDiskCheckedAndMeasured) {
    const auto fixture_bytes = fs::file_size(hola_mundo);
    // tiny: the published file, checked. tiny.en: one flipped byte, found
    // out by its check. base: nothing. small: a file not checked yet.
    fs::copy_file(hola_mundo, models_ / "ggml-tiny.bin");
    // Listing never hashes, so the check must have been made beforehand for the list to show the
    // file as verified.
    ASSERT_TRUE(quedra::model_manager::verified_model("tiny"));
    quedra::fixtures::write_damaged(hola_mundo, models_ / "ggml-tiny.en.bin", flipped_weight());
    EXPECT_FALSE(quedra::model_manager::verified_model("tiny.en"));
    { std::ofstream(models_ / "ggml-small.bin") << "lmgg and not much else"; }
    // Five seconds of audio recognised in 0.6 seconds, which is the figure `secondsFor5s` must
    // show below.
    quedra::transcribe::record_speed("tiny", {5.0, 0.6});

    const auto answer = invoke("models_list", nlohmann::json::object());
    ASSERT_TRUE(answer.ok) << answer.error_text();
    const auto& list = answer.value;
    // The list covers the whole catalogue, including models that are not on disk.
    ASSERT_EQ(list.at("models").size(), quedra::model_manager::catalogue_entries().size());
    EXPECT_EQ(list.at("models")[0].at("name"), "tiny");

    // Compares the whole object, so a field added, renamed or dropped fails here. `sizeBytes`
    // differs from `fileBytes`, which is the real size of the fixture on disk. The measured 0.6
    // stands beside the estimate 0.8 and does not replace it.
    EXPECT_EQ(entry(list, "tiny"), (nlohmann::json{{"name", "tiny"},
                                                   {"engine", "whisper"},
                                                   {"family", "tiny"},
                                                   {"englishOnly", false},
                                                   {"sizeBytes", 77700000},
                                                   {"languages", nullptr},
                                                   {"downloaded", true},
                                                   {"fileBytes", fixture_bytes},
                                                   {"verified", true},
                                                   {"checkFailed", false},
                                                   {"held", false},
                                                   {"downloading", false},
                                                   {"secondsFor5s", 0.6},
                                                   {"estimateFor5s", 0.8}}));
    const auto damaged = entry(list, "tiny.en");
    EXPECT_EQ(damaged.at("downloaded"), true);
    EXPECT_EQ(damaged.at("verified"), false);
    EXPECT_EQ(damaged.at("checkFailed"), true);
    EXPECT_EQ(damaged.at("englishOnly"), true);
    EXPECT_EQ(damaged.at("languages"), nlohmann::json::array({"en"}));
    // Nothing was recorded for this model, so the measurement is null while the estimate is still
    // given.
    EXPECT_EQ(damaged.at("secondsFor5s"), nullptr);
    EXPECT_EQ(damaged.at("estimateFor5s"), 1.0);
    const auto missing = entry(list, "base");
    EXPECT_EQ(missing.at("downloaded"), false);
    EXPECT_EQ(missing.at("fileBytes"), nullptr);
    // A missing file is neither verified nor failed; the two flags are not opposites.
    EXPECT_EQ(missing.at("verified"), false);
    EXPECT_EQ(missing.at("checkFailed"), false);
    EXPECT_EQ(missing.at("estimateFor5s"), 0.9);
    const auto unchecked = entry(list, "small");
    EXPECT_EQ(unchecked.at("downloaded"), true);
    EXPECT_EQ(unchecked.at("verified"), false);
    // Too short to be the model: failed without a hash.
    EXPECT_EQ(unchecked.at("checkFailed"), true);
    const auto parakeet = entry(list, "parakeet-tdt-0.6b-v3");
    EXPECT_EQ(parakeet.at("engine"), "parakeet");
    EXPECT_EQ(parakeet.at("family"), "parakeet");
    EXPECT_EQ(parakeet.at("languages").size(), 25u);
    // The flipped byte does not change the file's length, so with a fixture of N bytes and the 22
    // bytes of text in the small file the total is 2N + 22.
    EXPECT_EQ(list.at("totalBytes"), 2 * fixture_bytes + fs::file_size(models_ / "ggml-small.bin"));
    // Listing hashes nothing: the unchecked file is still unchecked.
    EXPECT_FALSE(fs::exists(models_ / "ggml-small.bin.sha1"));
    // A file that may be the model but is not hashed since it changed has
    // not failed a check: the window offers no new download for it.
    fs::copy_file(hola_mundo, models_ / "ggml-tiny.en.bin", fs::copy_options::overwrite_existing);
    const auto relisted = invoke("models_list", nlohmann::json::object());
    ASSERT_TRUE(relisted.ok) << relisted.error_text();
    const auto copied = entry(relisted.value, "tiny.en");
    EXPECT_EQ(copied.at("verified"), false);
    EXPECT_EQ(copied.at("checkFailed"), false);
    // Neither the checks nor the two listings may contact the server.
    EXPECT_TRUE(server_.requests().empty());

    // Held: the model the cache has loaded.
    quedra::engine::ModelCache cache;
    // A separate cache, so the list is asked for directly with it. The loaded file must mark tiny
    // as held and leave every other entry unmarked.
    ASSERT_TRUE(cache.preload((models_ / "ggml-tiny.bin").string()));
    for (const auto& m : quedra::transcribe::list_models(cache))
        EXPECT_EQ(m.held, m.entry.name == "tiny") << m.entry.name;
}

TEST_F(Models, ADictationIsASpeedSampleOnlyWhenTheModelWasHeld) {
    quedra::engine::ModelCache cache;
    // A link is enough here, since the dictations read the model through it.
    fs::create_symlink(hola_mundo, models_ / "ggml-tiny.bin");
    // Reads the record from disk at every call, so it sees what the latest dictation wrote. A
    // model without an entry counts as zero samples.
    const auto samples = [] {
        const auto record =
            quedra::transcribe::read_speed_record(*quedra::transcribe::speed_record_path());
        const auto found = record.find("tiny");
        return found == record.end() ? 0u : found->second.size();
    };
    // Loaded for the first one: cold, left out.
    ASSERT_TRUE(quedra::transcribe::transcribe_local(audio_, "tiny", "es", {}, cache));
    EXPECT_EQ(samples(), 0u);
    // Held for the second: one sample of the 2 s take, a positive wait.
    ASSERT_TRUE(quedra::transcribe::transcribe_local(audio_, "tiny", "es", {}, cache));
    ASSERT_EQ(samples(), 1u);
    const auto sample =
        quedra::transcribe::read_speed_record(*quedra::transcribe::speed_record_path())
            .at("tiny")
            .at(0);
    // The audio length is exact because the take was written with 2 seconds. The time taken
    // depends on the machine, so it is held only to being positive and below a minute.
    EXPECT_DOUBLE_EQ(sample.audio_seconds, 2.0);
    EXPECT_GT(sample.seconds, 0.0);
    EXPECT_LT(sample.seconds, 60.0);
    // A preload that finished before the take counts as warm.
    ASSERT_TRUE(cache.release_unused((models_ / "ggml-tiny.bin").string()));
    ASSERT_TRUE(cache.preload((models_ / "ggml-tiny.bin").string()));
    ASSERT_TRUE(quedra::transcribe::transcribe_local(audio_, "tiny", "es", {}, cache));
    EXPECT_EQ(samples(), 2u);
    // A take of silence is not recognised: no sample.
    const std::string silence = (root_ / "silence.wav").string();
    quedra::fixtures::write_wav(silence, {.seconds = 2.0, .amplitude = 0.0});
    ASSERT_TRUE(quedra::transcribe::transcribe_local(silence, "tiny", "es", {}, cache));
    EXPECT_EQ(samples(), 2u);
    // The first dictation and the preload made the two loads. The other dictations reused the held
    // model, and the silent take must not have caused another.
    EXPECT_EQ(cache.load_count(), 2);
}

TEST_F(Models, ADownloadAheadReportsInTheBannerAndAnswersWhenDone) {
    struct Row {
        const char* name;
        // Prepares the store for the row and may be empty. It returns nothing because the ASSERT
        // used in one of the rows leaves the lambda with a plain return.
        std::function<void()> before;
        HttpServer::Handler server;
        bool ok;
        std::vector<std::string> events;
    };
    // A finished event is expected only after a successful fetch, so the refused download shows a
    // start alone. When the right file is already there, no event at all may appear.
    const Row rows[] = {
        {"missing: fetched",
         nullptr,
         HttpServer::file(hola_mundo),
         true,
         {R"(model_download_started "tiny")", R"(model_download_finished "tiny")"}},
        {"the published file already there: nothing to do",
         [&] { fs::copy_file(hola_mundo, models_ / "ggml-tiny.bin"); },
         nullptr,
         true,
         {}},
        {"a file that failed its check: replaced",
         [&] {
             quedra::fixtures::write_damaged(hola_mundo, models_ / "ggml-tiny.bin",
                                             flipped_weight());
             // Runs the check now, so the download starts from a file already known to have
             // failed. A failure of this assertion leaves the lambda but not the test.
             ASSERT_FALSE(quedra::model_manager::verified_model("tiny"));
         },
         HttpServer::file(hola_mundo),
         true,
         {R"(model_download_started "tiny")", R"(model_download_finished "tiny")"}},
        {"refused by the server: the error",
         nullptr,
         HttpServer::status(404, "Not Found"),
         false,
         {R"(model_download_started "tiny")"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Starts each row with an empty store; otherwise the file fetched by one row would satisfy
        // the next.
        fs::remove_all(models_);
        fs::create_directories(models_);
        if (row.before) row.before();
        // Drops events left from preparing the row, so the comparison at the end covers the
        // command alone.
        take_events();
        // A row without a handler gets an error 500, so a download that should not happen would
        // turn into a failed answer.
        server_.route("/repo/ggml-tiny.bin",
                      row.server ? row.server : HttpServer::status(500, "No"));
        const auto answer = invoke("model_download", {{"model", "tiny"}});
        EXPECT_EQ(answer.ok, row.ok) << answer.value.dump();
        if (row.ok) {
            // Success carries no value; the proof that the file arrived is its verified state.
            EXPECT_EQ(answer.value, nullptr);
            EXPECT_TRUE(quedra::model_manager::is_model_verified("tiny"));
        } else {
            EXPECT_EQ(answer.error_text(),
                      "error HTTP descargando modelo: The requested URL returned error: 404");
        }
        EXPECT_EQ(take_events(), row.events);
    }
    // Taken over all rows, since just the rows that fetch the file can report progress.
    EXPECT_GT(progress_reports(), 0);
    // Checks that the message begins with this text: `rfind` with position 0 can match only at the
    // start. The rest of the list of names is left open, so the catalogue can grow without
    // breaking the test.
    EXPECT_EQ(invoke("model_download", {{"model", "huge"}})
                  .error_text()
                  .rfind("tamaño modelo invalido 'huge'. Use: tiny|", 0),
              0u);
}

TEST_F(Models, AskedForItDownloadsAFileUsedAsItIsAfterAFailedDownload) {
    // A dictation finds the file damaged while the server refuses: the file
    // is used as it is, and the next dictations would not ask again for a while.
    quedra::fixtures::write_damaged(hola_mundo, models_ / "ggml-tiny.bin", flipped_weight());
    server_.route("/repo/ggml-tiny.bin", HttpServer::status(503, "Service Unavailable"));
    quedra::engine::ModelCache cache;
    // The dictation must succeed even though the file is damaged and its replacement is refused.
    ASSERT_TRUE(quedra::transcribe::transcribe_local(audio_, "tiny", "es", {}, cache));
    ASSERT_FALSE(quedra::model_manager::is_model_verified("tiny"));
    // Remembers the count, since the dictation has already asked the server. The command must then
    // add exactly one request: it neither skips the server because of the recent failure nor
    // repeats the attempt.
    const auto asked = server_.requests().size();
    // Asked again while the server still refuses: the refusal is the answer.
    const auto refused = invoke("model_download", {{"model", "tiny"}});
    EXPECT_FALSE(refused.ok);
    EXPECT_THAT(refused.error_text(), ::testing::HasSubstr("503"));
    EXPECT_EQ(server_.requests().size(), asked + 1);
    // Once the server serves it, the user's request replaces it at once.
    server_.route("/repo/ggml-tiny.bin", HttpServer::file(hola_mundo));
    const auto fetched = invoke("model_download", {{"model", "tiny"}});
    EXPECT_TRUE(fetched.ok) << fetched.error_text();
    EXPECT_TRUE(quedra::model_manager::is_model_verified("tiny"));
    // A file with this ending remains after the replacement, and deleting the model has to take it
    // along, as the next test requires.
    EXPECT_TRUE(fs::exists(models_ / "ggml-tiny.bin.bad"));
}

TEST_F(Models, DeletingTakesTheModelsFilesOnlyAndTheNextDictationFetchesItAgain) {
    const fs::path model = models_ / "ggml-tiny.bin";
    fs::copy_file(hola_mundo, model);
    ASSERT_TRUE(quedra::model_manager::verified_model("tiny"));
    // `+=` joins the ending to the name without a slash, giving ggml-tiny.bin.bad, and works on a
    // temporary copy so `model` keeps its value. The .lock file exists but nobody holds a lock on
    // it, so it must not prevent the delete.
    for (const char* side : {".bad", ".part", ".lock"})
        std::ofstream(fs::path(model) += side) << "x";
    // Another model's files, named alike, stay.
    fs::copy_file(hola_mundo, models_ / "ggml-tiny.en.bin");
    // Its name also begins with "ggml-tiny.", so deleting by that prefix would wrongly take it.
    std::ofstream(models_ / "ggml-tiny.en.bin.part") << "x";
    fs::create_directories(models_ / "parakeet-tdt-0.6b-v3.source");
    // Held, used by no recognition: freed first.
    quedra::engine::ModelCache cache;
    ASSERT_TRUE(quedra::transcribe::transcribe_local(audio_, "tiny", "es", {}, cache));
    // The dictation is over but the cache still has the model loaded, which is the state the
    // delete has to cope with.
    ASSERT_EQ(cache.held_path(), model.string());

    ASSERT_TRUE(quedra::transcribe::delete_model("tiny", cache));
    EXPECT_EQ(cache.held_path(), std::nullopt);
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(models_))
        left.push_back(entry.path().filename().string());
    // A directory iterator gives its entries in no particular order, so the names are sorted
    // before the exact comparison. That comparison would also show any other side file of the
    // deleted model left behind.
    std::sort(left.begin(), left.end());
    EXPECT_THAT(left, ElementsAre("ggml-tiny.en.bin", "ggml-tiny.en.bin.part",
                                  "parakeet-tdt-0.6b-v3.source"));
    const auto listed = invoke("models_list", nlohmann::json::object());
    EXPECT_EQ(entry(listed.value, "tiny").at("downloaded"), false);
    // Just the remaining ggml-tiny.en.bin counts. Its .part file holds one byte, and the exact
    // comparison shows that partial downloads are left out of the total.
    EXPECT_EQ(listed.value.at("totalBytes"), fs::file_size(hola_mundo));
    // Deleted already: nothing to do.
    EXPECT_TRUE(invoke("model_delete", {{"model", "tiny"}}).ok);

    // The next dictation downloads it again, with the banner.
    take_events();
    // Served from here on, so the file used by the next dictation must come from this route.
    server_.route("/repo/ggml-tiny.bin", HttpServer::file(hola_mundo));
    // Uses the cache the model was deleted from, which must load the new file and not rely on what
    // it held before.
    const auto text = quedra::transcribe::transcribe_local(audio_, "tiny", "es", {}, cache);
    ASSERT_TRUE(text) << text.error();
    EXPECT_EQ(*text, "hola mundo");
    EXPECT_THAT(take_events(), ElementsAre(R"(model_download_started "tiny")",
                                           R"(model_download_finished "tiny")"));

    // Parakeet's fetched weights go with its file.
    fs::copy_file(quedra::fixtures::parakeet_hola_mundo, models_ / "ggml-parakeet-tdt-0.6b-v3.bin");
    // The folder was made earlier in the test and outlived the deletion of tiny; now it holds a
    // partial download and must go with its own model.
    std::ofstream(models_ / "parakeet-tdt-0.6b-v3.source/model.safetensors.part") << "x";
    ASSERT_TRUE(quedra::transcribe::delete_model("parakeet-tdt-0.6b-v3", cache));
    EXPECT_FALSE(fs::exists(models_ / "parakeet-tdt-0.6b-v3.source"));
    EXPECT_FALSE(fs::exists(models_ / "ggml-parakeet-tdt-0.6b-v3.bin"));
    // The copy of tiny fetched a moment ago must survive the deletion of another model.
    EXPECT_TRUE(fs::exists(models_ / "ggml-tiny.bin"));
}

TEST_F(Models, AModelInUseCannotBeDeleted) {
    const fs::path model = models_ / "ggml-tiny.bin";
    fs::copy_file(hola_mundo, model);
    {
        // A recognition has it.
        quedra::engine::ModelCache cache;
        // The lease lasts until the end of the block, so the delete below meets a model in use.
        // Leaving the block gives up the lease and then the cache, before the download part
        // begins.
        auto lease = cache.acquire(model.string());
        ASSERT_TRUE(lease) << lease.error();
        const auto refused = quedra::transcribe::delete_model("tiny", cache);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(),
                  "el modelo tiny lo está usando un reconocimiento: se podrá borrar cuando acabe");
        EXPECT_TRUE(fs::exists(model));
        // The refusal must leave the cache as it was, with the model still loaded.
        EXPECT_TRUE(cache.held_path());
    }
    // Being downloaded (here by a server that stalls after the first bytes),
    // here or in another process (which holds the .lock).
    fs::remove(model);
    // Sends 1 << 20 bytes, that is 1,048,576, and then stalls, which leaves the download under way
    // long enough to test against.
    server_.route("/repo/ggml-tiny.bin", HttpServer::stall_after(hola_mundo, 1 << 20));
    quedra::model_manager::DownloadLimits limits;
    // Ends the stalled download after three seconds, so `download.get()` returns with a failure
    // instead of waiting on the server.
    limits.total_timeout_s = 3;
    // Refers to `limits` without copying it. That holds even if an assertion ends the test early,
    // because the future from `std::async` waits for its task when destroyed, and it is destroyed
    // before `limits`.
    auto download = std::async(std::launch::async, [&] {
        return quedra::model_manager::ensure_model("tiny", {}, limits);
    });
    // Waits until the download is registered; a delete tried before that would race with its
    // start.
    ASSERT_TRUE(
        quedra::testenv::wait_until([] { return quedra::model_manager::is_downloading("tiny"); }));
    const auto listed = invoke("models_list", nlohmann::json::object());
    EXPECT_EQ(entry(listed.value, "tiny").at("downloading"), true);
    const std::string busy = "el modelo tiny se está descargando: se podrá borrar cuando acabe";
    EXPECT_EQ(invoke("model_delete", {{"model", "tiny"}}).error_text(), busy);
    // Collects the result and so makes sure that the first download is over. From here on, a
    // refusal can come only from the lock taken below.
    EXPECT_FALSE(download.get());
    EXPECT_TRUE(fs::exists(fs::path(model) += ".part")) << "the refused delete removed something";
    {
        // Opened without O_CREAT, so the file must have been left by the download. `flock` locks
        // belong to the open file and not to the process, so this separate descriptor conflicts
        // with the store's own just as another process would. Leaving the block closes it and
        // frees the lock.
        const quedra::sys::Fd lock(
            ::open((fs::path(model) += ".lock").c_str(), O_RDWR | O_CLOEXEC));
        ASSERT_TRUE(lock);
        ASSERT_EQ(::flock(lock.get(), LOCK_EX | LOCK_NB), 0);
        EXPECT_EQ(quedra::model_manager::delete_model("tiny").error(), busy);
    }
    // There is no finished model file at this point, yet the delete must succeed and clear the
    // partial download.
    EXPECT_TRUE(invoke("model_delete", {{"model", "tiny"}}).ok);
    EXPECT_FALSE(fs::exists(fs::path(model) += ".part"));
}

TEST_F(Models, AnEnglishOnlyModelRefusesAnotherLanguageBeforeAnythingIsFetched) {
    // The model is not on disk and no route is set for it. The language message, together with the
    // empty request list, shows that the check comes before any attempt to fetch.
    const auto refused = quedra::transcribe::transcribe_local(audio_, "tiny.en", "es");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(),
              "el modelo tiny.en (Whisper, solo inglés) no reconoce el idioma «es»: elige un "
              "modelo multilingüe u otro idioma");
    EXPECT_TRUE(server_.requests().empty());
    fs::copy_file(hola_mundo, models_ / "ggml-tiny.en.bin");
    // English, automatic detection and no language at all are accepted by an English-only model.
    for (const auto& language :
         {std::optional<std::string>("en"), std::optional<std::string>("auto"),
          std::optional<std::string>()}) {
        const auto text = quedra::transcribe::transcribe_local(audio_, "tiny.en", language);
        ASSERT_TRUE(text) << text.error();
        EXPECT_EQ(*text, "hola mundo");
    }
}
