// ensure_model against a local HTTP server: success, redirects, refusals,
// broken bodies, resumed and restarted downloads, hashes, concurrent callers,
// invalid downloads, time-outs and aborts; a file at the path that is not
// the published one.
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fixtures/damaged_model.hpp"
#include "fixtures/http_server.hpp"
#include "model_manager/env_guard.hpp"
#include "model_manager/model_manager.hpp"
#include "support/fixture_models.hpp"
#include "support/sha1.hpp"
#include "support/test_env.hpp"

namespace fs = std::filesystem;
using quedra::fixtures::HttpServer;
using quedra::fixtures::write_damaged;
using quedra::testenv::sha1_of_file;
using quedra::testing::EnvGuard;
using ::testing::HasSubstr;
using ::testing::StartsWith;
namespace mm = quedra::model_manager;

namespace {

// Size in bytes of the full-length served bodies. The success log is compared with this number
// written out as text, so both change together.
constexpr std::uint64_t tiny_size = 77700000;

// Every test gets a fresh object of this fixture, with its own directory tree, its own server and
// so an empty request log. Environment variables point the model manager at both, which keeps the
// tests away from the user's real models.
class Download : public ::testing::Test {
  protected:
    // The order matters: the served files must exist before good_ is hashed, and root_ must be set
    // before any path is derived from it.
    void SetUp() override {
        // The process id keeps test programs that run at the same time apart. The tree is removed
        // first because an earlier run with the same id may have left one behind.
        root_ = fs::temp_directory_path() / ("quedra-dl-" + std::to_string(::getpid()));
        fs::remove_all(root_);
        fs::create_directories(root_ / "served");
        // A body that passes validation: the magic, then zeros (sparse).
        good_ = write_served("good.bin", tiny_size, "lmgg");
        // Right length, wrong first four bytes, so that only the magic check can refuse it. The
        // next body is the reverse case: right magic, but 1000 bytes long.
        bad_magic_ = write_served("bad-magic.bin", tiny_size, "GGUF");
        too_small_ = write_served("small.bin", 1000, "lmgg");
        xdg_.emplace("XDG_DATA_HOME", (root_ / "data").string());
        mirror_.emplace("QUEDRA_MODEL_BASE_URL", server_.url("/repo"));
        // The served body is no published model: the test build's hash seam
        // names its SHA-1 (the magic then zeros, as ggml_zeros sends too).
        hashes_.emplace("QUEDRA_TEST_MODEL_SHA1", "tiny=" + sha1_of_file(good_));
        // These two paths are where the manager has to put its files under XDG_DATA_HOME; they are
        // spelled out here rather than asked of it, so a changed layout makes the tests fail.
        target_ = root_ / "data/quedra/models/ggml-tiny.bin";
        part_ = root_ / "data/quedra/models/ggml-tiny.bin.part";
    }
    // The guards end in the reverse order of their creation. Redownload stacks one more guard on
    // the hash variable and must drop it before it calls this.
    void TearDown() override {
        hashes_.reset();
        mirror_.reset();
        xdg_.reset();
        fs::remove_all(root_);
    }

    // Writes the four magic bytes and lets resize_file fill the rest with zeros: a size of 1000
    // gives 4 bytes of magic and 996 zeros. The temporary stream is closed at the end of its
    // statement, so the bytes are in the file before it grows. magic must hold at least four
    // characters.
    fs::path write_served(const std::string& name, std::uint64_t size, const char* magic) {
        const fs::path path = root_ / "served" / name;
        std::ofstream(path, std::ios::binary).write(magic, 4);
        fs::resize_file(path, size);
        return path;
    }

    // Serves handler at the tiny model's URL behind `hops` redirects.
    void serve_tiny(HttpServer::Handler handler, int hops = 0) {
        // path is the address still without an answer. Each round makes it redirect to the next
        // one, and the handler goes to the last. With hops = 2 the chain is /repo/ggml-tiny.bin,
        // /hop1, /hop2 and the handler sits at /hop2; with 0 it sits at the model's own URL. Tests
        // call this again midway to change what the server answers.
        std::string path = "/repo/ggml-tiny.bin";
        for (int i = 0; i < hops; ++i) {
            const std::string next = "/hop" + std::to_string(i + 1);
            server_.route(path, HttpServer::redirect(server_.url(next)));
            path = next;
        }
        server_.route(path, std::move(handler));
    }

    // Counts the requests for the model that reached the server.
    std::size_t model_requests() const {
        // A running total since the fixture was built, so tests with several rows compare it with
        // an earlier value. Requests for the /hop addresses are not counted.
        std::size_t n = 0;
        for (const auto& path : server_.requested_paths()) n += path == "/repo/ggml-tiny.bin";
        return n;
    }

    fs::path root_, good_, bad_magic_, too_small_, target_, part_;
    HttpServer server_;
    // Optional, so that the variables are set in SetUp, once root_ is known, and released in
    // TearDown before the tree is deleted.
    std::optional<EnvGuard> xdg_, mirror_, hashes_;
};

// Compares sizes first and then contents, one MiB at a time, so that large models are never held
// in memory whole. Both files must exist, since file_size throws otherwise; two empty files count
// as equal.
bool same_bytes(const fs::path& a, const fs::path& b) {
    if (fs::file_size(a) != fs::file_size(b)) return false;
    std::ifstream x(a, std::ios::binary), y(b, std::ios::binary);
    std::vector<char> bx(1 << 20), by(1 << 20);
    // The comma reads from both files before the count is tested. The last read comes up short and
    // fails, but gcount still gives its bytes, so the tail is compared too: 77700000 bytes are 74
    // full blocks and one of 105376. The read after that yields 0 and ends the loop.
    while (x.read(bx.data(), bx.size()), y.read(by.data(), by.size()), x.gcount() > 0) {
        if (x.gcount() != y.gcount() ||
            !std::equal(bx.begin(), bx.begin() + x.gcount(), by.begin()))
            return false;
    }
    return true;
}

}  // namespace

TEST_F(Download, ValidBodyIsWrittenToTheModelPathAndLogged) {
    serve_tiny(HttpServer::file(good_));
    std::uint64_t last_received = 0;
    std::optional<std::uint64_t> last_total;
    ::testing::internal::CaptureStdout();
    // The callback only keeps the latest values, so the checks below see the final progress
    // report.
    const auto path = mm::ensure_model("tiny", [&](std::uint64_t received, auto total) {
        last_received = received;
        last_total = total;
    });
    const std::string out = ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(path) << path.error();
    EXPECT_EQ(*path, target_);
    EXPECT_TRUE(same_bytes(*path, good_));
    EXPECT_EQ(last_received, tiny_size);
    // An empty optional never equals a number, so this also requires that a total was reported.
    EXPECT_EQ(last_total, tiny_size);
    // The whole captured output is compared: one extra word on stdout during the download fails
    // the test.
    EXPECT_EQ(out, "[model_manager] descargando " + server_.url("/repo/ggml-tiny.bin") + " -> " +
                       target_.string() + "\n[model_manager] OK 77700000 bytes -> " +
                       target_.string() + "\n");
    // No byte range is ever asked for.
    for (const auto& request : server_.requests()) EXPECT_THAT(request, Not(HasSubstr("Range")));
}

TEST_F(Download, ReadyModelIsNotDownloadedAgain) {
    serve_tiny(HttpServer::file(good_));
    ASSERT_TRUE(mm::ensure_model("tiny"));
    // Counts requests for any path, so even a small probe by the second call would show up.
    const auto requests = server_.requests().size();
    ASSERT_TRUE(mm::ensure_model("tiny"));
    EXPECT_EQ(server_.requests().size(), requests);
}

TEST_F(Download, RedirectChains) {
    struct Row {
        int hops;
        bool ok;
    };
    // The two rows sit on either side of the limit: five redirects are followed, the sixth is
    // refused.
    for (const Row row : {Row{5, true}, Row{6, false}}) {
        SCOPED_TRACE(row.hops);
        // Without this a model left by the row before would be found ready and nothing would be
        // downloaded.
        fs::remove(target_);
        serve_tiny(HttpServer::file(good_), row.hops);
        const auto path = mm::ensure_model("tiny");
        if (row.ok) {
            EXPECT_TRUE(path) << path.error();
        } else {
            ASSERT_FALSE(path);
            EXPECT_EQ(path.error(),
                      "error HTTP descargando modelo: Maximum (5) redirects followed");
            EXPECT_FALSE(fs::exists(target_));
        }
    }
}

TEST_F(Download, RefusedAnswers) {
    struct Row {
        const char* name;
        HttpServer::Handler handler;
        const char* error;
    };
    // Three kinds of refusal. 404 and 500 come back as libcurl's own error text. 204 and 203 are
    // successes by number but not accepted, and the message quotes the phrase the server sent; the
    // 203 body even starts with the right magic. The last two deliver a body that fails the check
    // of size or magic.
    const Row rows[] = {
        {"404", HttpServer::status(404, "Not Found", "nope"),
         "error HTTP descargando modelo: The requested URL returned error: 404"},
        {"500", HttpServer::status(500, "Internal Server Error"),
         "error HTTP descargando modelo: The requested URL returned error: 500"},
        {"204 with its reason phrase", HttpServer::status(204, "No Content"),
         "HuggingFace devolvió 204: No Content"},
        {"203 with a server's own phrase", HttpServer::status(203, "Mirrored", "lmgg"),
         "HuggingFace devolvió 203: Mirrored"},
        {"wrong magic", HttpServer::file(bad_magic_),
         "modelo descargado no pasa validación (tamaño/magic) — fichero descartado, reintenta"},
        {"too small", HttpServer::file(too_small_),
         "modelo descargado no pasa validación (tamaño/magic) — fichero descartado, reintenta"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        serve_tiny(row.handler);
        const auto path = mm::ensure_model("tiny");
        ASSERT_FALSE(path);
        EXPECT_EQ(path.error(), row.error);
        EXPECT_FALSE(fs::exists(target_)) << "nothing is left after a refused or invalid answer";
    }
}

TEST_F(Download, NoServerIsAnHttpError) {
    // Replaces the fixture's base URL until the end of this test. The test counts on no process
    // listening on that port.
    EnvGuard mirror("QUEDRA_MODEL_BASE_URL", "http://127.0.0.1:9/repo");
    const auto path = mm::ensure_model("tiny");
    ASSERT_FALSE(path);
    // Only the start is compared, because libcurl's text goes on with details of the attempt.
    EXPECT_THAT(path.error(), StartsWith("error HTTP descargando modelo: Failed to connect"));
}

TEST_F(Download, BodyCutAt96PercentIsResumedOrRestartedByTheNextCall) {
    // 77700000 * 96 / 100 = 74592000. Multiplying first keeps the result exact; the product needs
    // more than 32 bits, which the 64-bit type provides.
    const std::uint64_t kept = tiny_size * 96 / 100;
    struct Row {
        const char* name;
        HttpServer::Ranges ranges;
        std::size_t second_requests;  // for the model, by the second call
    };
    // One request is enough in both rows: a server that ignores the range answers the same request
    // with the whole file, so there is no need to ask again.
    const Row rows[] = {
        {"server honours ranges: resumed", HttpServer::Ranges::honoured, 1},
        {"server ignores ranges: restarted", HttpServer::Ranges::ignored, 1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Both leftovers must go: a finished model would end the call at once, and an old part
        // would be resumed instead of a new download being cut.
        fs::remove(target_);
        fs::remove(part_);
        serve_tiny(HttpServer::cut_short(good_, kept));
        const auto cut = mm::ensure_model("tiny");
        ASSERT_FALSE(cut);
        EXPECT_THAT(cut.error(), StartsWith("leer stream: transfer closed with "));
        // Nothing at the final name: 96 % is within the accepted size range
        // and must still never count as a model.
        EXPECT_FALSE(fs::exists(target_));
        ASSERT_TRUE(fs::exists(part_));
        EXPECT_EQ(fs::file_size(part_), kept);
        EXPECT_FALSE(mm::is_model_ready("tiny"));

        serve_tiny(HttpServer::file(good_, row.ranges));
        // The cut download has already been counted, so only the difference belongs to the second
        // call.
        const auto before = model_requests();
        std::uint64_t last_received = 0;
        std::optional<std::uint64_t> last_total;
        const auto again = mm::ensure_model("tiny", [&](std::uint64_t received, auto total) {
            last_received = received;
            last_total = total;
        });
        ASSERT_TRUE(again) << again.error();
        EXPECT_EQ(model_requests() - before, row.second_requests);
        // The open range starts at the first missing byte, here bytes=74592000-. It is sent in
        // both rows, as the client cannot know beforehand whether the server will honour it. The
        // leading line break ties the match to the start of a header.
        EXPECT_THAT(server_.requests().back(),
                    HasSubstr("\r\nRange: bytes=" + std::to_string(kept) + "-"));
        // In the restarted row this shows that the old part was overwritten. Appending the whole
        // body to it would give 74592000 + 77700000 = 152292000 bytes.
        EXPECT_TRUE(same_bytes(target_, good_));
        EXPECT_FALSE(fs::exists(part_));
        // Progress counts the whole file, also when resumed.
        EXPECT_EQ(last_received, tiny_size);
        EXPECT_EQ(last_total, tiny_size);
    }
}

TEST_F(Download, PartPastTheEndOfTheFileIsStartedAgain) {
    // A .part as long as the file: the range is refused (416), the download
    // starts over and ends valid.
    fs::create_directories(part_.parent_path());
    // The part has the full length but the wrong magic, so it cannot simply be moved into place.
    // Its range would start at byte 77700000, one past the last byte of the file.
    fs::copy_file(bad_magic_, part_);
    serve_tiny(HttpServer::file(good_));
    const auto path = mm::ensure_model("tiny");
    ASSERT_TRUE(path) << path.error();
    EXPECT_TRUE(same_bytes(target_, good_));
    // One request for the refused range and one for the fresh start.
    EXPECT_EQ(model_requests(), 2u);
}

TEST_F(Download, WholePartLeftBehindIsMovedIntoPlaceWithoutARequest) {
    // A run that ended while checking its finished download.
    fs::create_directories(part_.parent_path());
    fs::copy_file(good_, part_);
    // No route was set up for the model, so success can only come from the bytes already on disk.
    const auto path = mm::ensure_model("tiny");
    ASSERT_TRUE(path) << path.error();
    EXPECT_TRUE(same_bytes(target_, good_));
    EXPECT_FALSE(fs::exists(part_));
    EXPECT_TRUE(server_.requests().empty());
}

TEST_F(Download, WrongHashIsRefusedAndThePartDeleted) {
    // Right size and magic, other bytes: only the hash tells.
    EnvGuard hashes("QUEDRA_TEST_MODEL_SHA1", "tiny=" + std::string(40, '0'));
    serve_tiny(HttpServer::file(good_));
    const auto path = mm::ensure_model("tiny");
    ASSERT_FALSE(path);
    // The message names the expected hash first and then the one computed from the received bytes.
    EXPECT_EQ(path.error(), "el modelo tiny descargado no coincide con su SHA-1 (esperado " +
                                std::string(40, '0') + ", recibido " + sha1_of_file(good_) +
                                ") — fichero descartado, reintenta");
    // This part is already full length, so a kept one would leave the next call nothing to resume.
    EXPECT_FALSE(fs::exists(part_));
    EXPECT_FALSE(fs::exists(target_));
    EXPECT_FALSE(mm::is_model_ready("tiny"));
}

TEST_F(Download, TheCatalogueHoldsThePublishedHashes) {
    EnvGuard hashes("QUEDRA_TEST_MODEL_SHA1", std::nullopt);
    EXPECT_EQ(mm::expected_sha1("tiny"), "bd577a113a864445d4c299885e0cb97d4ba92b5f");
    EXPECT_EQ(mm::expected_sha1("large-v3"), "ad82bf6a9043ceed055076d0fd39f5f186ff8062");
    // Names are matched exactly: "large-v3" has an entry, the bare "large" has none.
    EXPECT_EQ(mm::expected_sha1("large"), std::nullopt);
    // Without the seam the served body is no tiny model.
    serve_tiny(HttpServer::file(good_));
    const auto path = mm::ensure_model("tiny");
    ASSERT_FALSE(path);
    EXPECT_THAT(path.error(), HasSubstr("no coincide con su SHA-1"));
}

// A model file at the path that is not the published one: one flipped byte
// in the weights of a fixture model (its structure sound), served whole by
// the repository.
class Redownload : public Download {
  protected:
    // The base runs first, because root_, target_ and the first hash guard come from it. The guard
    // added here then makes the fixture model the one expected for tiny.
    void SetUp() override {
        Download::SetUp();
        published_ = quedra::fixtures::hola_mundo;
        published_hash_.emplace("QUEDRA_TEST_MODEL_SHA1", "tiny=" + sha1_of_file(published_));
        // These tests copy files straight to target_ before any call that could create the
        // directory.
        fs::create_directories(target_.parent_path());
        flipped_ = root_ / "flipped.bin";
        write_damaged(published_, flipped_, damage("one flipped byte in the weights"));
        cut_ = root_ / "cut.bin";
        write_damaged(published_, cut_, damage("file cut at 96 %"));
    }
    void TearDown() override {
        published_hash_.reset();
        Download::TearDown();
    }
    // Looks a damage up by its description. An unknown name throws, so a renamed entry stops SetUp
    // instead of letting the tests run on the wrong file.
    static quedra::fixtures::Damage damage(const std::string& name) {
        for (auto& d : quedra::fixtures::model_damages())
            if (d.name == name) return d;
        throw std::runtime_error(name);
    }
    // Appends to a copy and adds no separator, giving ggml-tiny.bin.bad beside the model; target_
    // itself stays as it is.
    fs::path bad() const { return fs::path(target_) += ".bad"; }

    fs::path published_, flipped_, cut_;
    std::optional<EnvGuard> published_hash_;
};

TEST_F(Redownload, AFileWithAnotherHashIsFetchedAgainAndKeptAsBad) {
    fs::copy_file(flipped_, target_);
    // Ready is the weaker state: a file that nobody has hashed can have it. Verified needs a hash
    // check that matched.
    EXPECT_TRUE(mm::is_model_ready("tiny")) << "not hashed yet: taken for ready";
    EXPECT_FALSE(mm::is_model_verified("tiny"));
    serve_tiny(HttpServer::file(published_));
    ::testing::internal::CaptureStderr();
    const auto path = mm::ensure_model("tiny");
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(path) << path.error();
    EXPECT_TRUE(same_bytes(target_, published_));
    EXPECT_TRUE(same_bytes(bad(), flipped_)) << "the replaced file is kept";
    EXPECT_FALSE(fs::exists(part_));
    EXPECT_THAT(err, HasSubstr(target_.string() + " no es el modelo publicado (su SHA-1 no es "
                                                  "el del catálogo); se conserva mientras se "
                                                  "descarga de nuevo"));
    EXPECT_THAT(err, HasSubstr("el fichero que había se conserva en " + bad().string()));
    EXPECT_TRUE(mm::is_model_verified("tiny"));
    EXPECT_EQ(model_requests(), 1u);
    ASSERT_TRUE(mm::ensure_model("tiny"));
    EXPECT_EQ(model_requests(), 1u) << "a verified file is not fetched again";
}

// A model file put in another engine's place (renamed) is never used, even
// when no download can replace it: the dictation says what it is.
TEST_F(Redownload, AFileOfTheOtherEngineIsNeverUsed) {
    const std::string parakeet = "parakeet-tdt-0.6b-v3";
    const fs::path place = target_.parent_path() / ("ggml-" + parakeet + ".bin");
    fs::copy_file(published_, place);
    // Declares the copied file's own size to be the expected one, so that its size does not give
    // it away and the refusal has to come from what the file is.
    EnvGuard size("QUEDRA_TEST_MODEL_SIZE", parakeet + "=" + std::to_string(fs::file_size(place)));
    // serve_tiny only knows the tiny model's URL, so this route is set directly.
    server_.route("/repo/ggml-" + parakeet + ".bin", HttpServer::status(404, "Not Found"));
    const auto path = mm::ensure_model(parakeet);
    ASSERT_FALSE(path);
    EXPECT_THAT(path.error(),
                HasSubstr("se conserva, pero no sirve: modelo no válido " + place.string() +
                          ": es un modelo de Whisper, no de Parakeet"));
    EXPECT_TRUE(same_bytes(place, published_));
    EXPECT_FALSE(mm::is_model_ready(parakeet));
}

TEST_F(Redownload, TheHashIsCheckedAgainOnlyWhenSizeOrTimeChanged) {
    fs::copy_file(published_, target_);
    ASSERT_TRUE(mm::ensure_model("tiny"));
    EXPECT_TRUE(mm::is_model_verified("tiny"));
    // The modification time under which the successful check was remembered; the steps below move
    // the file away from it and back.
    const auto remembered = fs::last_write_time(target_);
    {
        // One byte changed in place: same size, new modification time.
        std::fstream file(target_, std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(static_cast<std::streamoff>(fs::file_size(target_) / 2));
        file.put('\x5a');
    }
    // Set after the stream is closed, because writing out its buffer would stamp the file again. A
    // whole second shows even where file times are coarse.
    fs::last_write_time(target_, remembered + std::chrono::seconds(1));
    EXPECT_FALSE(mm::is_model_verified("tiny"));
    EXPECT_TRUE(mm::is_model_ready("tiny"));

    // With the old time back the remembered check covers it: no hash, no
    // request (a change that keeps size and time is not looked for).
    fs::last_write_time(target_, remembered);
    EXPECT_TRUE(mm::is_model_verified("tiny"));
    ASSERT_TRUE(mm::ensure_model("tiny"));
    // Covers the first call too: a file that was put there by hand and has the right hash is
    // accepted without a download.
    EXPECT_EQ(model_requests(), 0u);

    // With the new time it is hashed, found wrong, and fetched again.
    fs::last_write_time(target_, remembered + std::chrono::seconds(1));
    serve_tiny(HttpServer::file(published_));
    ASSERT_TRUE(mm::ensure_model("tiny"));
    EXPECT_EQ(model_requests(), 1u);
    EXPECT_TRUE(same_bytes(target_, published_));
}

TEST_F(Redownload, AFailedRedownloadKeepsTheUsersFile) {
    struct Row {
        const char* name;
        fs::path file;
        bool still_usable;  // the model reader accepts it
    };
    const Row rows[] = {
        {"sound structure, other weights: used as it is", flipped_, true},
        {"cut at 96 %: kept, refused with both reasons", cut_, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        fs::remove(target_);
        fs::remove(bad());
        // The record beside the model goes as well, so that nothing remembered from the row before
        // applies to this row's file.
        fs::remove(fs::path(target_) += ".sha1");
        fs::copy_file(row.file, target_);
        serve_tiny(HttpServer::status(404, "Not Found"));
        mm::DownloadLimits limits;
        // Short enough for the test to wait it out further down, and long enough that the
        // immediate second call still falls within it.
        limits.retry_after = std::chrono::seconds(1);
        ::testing::internal::CaptureStderr();
        const auto path = mm::ensure_model("tiny", {}, limits);
        const std::string err = ::testing::internal::GetCapturedStderr();
        const std::string refused =
            "error HTTP descargando modelo: The requested URL returned error: 404";
        if (row.still_usable) {
            ASSERT_TRUE(path) << path.error();
            EXPECT_EQ(*path, target_);
            EXPECT_THAT(err, HasSubstr("el modelo tiny no se pudo descargar de nuevo (" + refused +
                                       "); se usa " + target_.string() + " tal como está"));
        } else {
            ASSERT_FALSE(path);
            // The message joins the reason the download failed and the reason the old file is of
            // no use. What the model reader says after the last colon is left open.
            EXPECT_THAT(path.error(), StartsWith(refused + "; el fichero " + target_.string() +
                                                 " se conserva, pero no sirve: modelo no válido " +
                                                 target_.string() + ": "));
        }
        EXPECT_TRUE(same_bytes(target_, row.file)) << "the file stays where it was";
        EXPECT_FALSE(fs::exists(bad()));
        // Ready (no download is due) only while it is used as it is.
        EXPECT_EQ(mm::is_model_ready("tiny"), row.still_usable);
        EXPECT_FALSE(mm::is_model_verified("tiny"));

        // A file used as it is is not asked for again before retry_after;
        // one that cannot be used is asked for at every call.
        const auto requests = model_requests();
        ASSERT_EQ(static_cast<bool>(mm::ensure_model("tiny", {}, limits)), row.still_usable);
        EXPECT_EQ(model_requests(), requests + (row.still_usable ? 0 : 1));

        // Once the repository answers, the published file replaces it.
        std::this_thread::sleep_for(std::chrono::milliseconds(1100));
        serve_tiny(HttpServer::file(published_));
        const auto again = mm::ensure_model("tiny", {}, limits);
        ASSERT_TRUE(again) << again.error();
        EXPECT_TRUE(same_bytes(target_, published_));
        EXPECT_TRUE(same_bytes(bad(), row.file));
    }
}

TEST_F(Download, TwoCallersAtOnceDownloadOnce) {
    // A slow body (about 1 ms per 64 KiB), so the calls overlap.
    serve_tiny(HttpServer::ggml_zeros(tiny_size, std::chrono::microseconds(1000)));
    auto first = std::async(std::launch::async, [] { return mm::ensure_model("tiny"); });
    // The second call starts only after the first one's request has arrived. The body is about
    // 1186 blocks of 64 KiB, so it takes over a second and the second call lands in the middle of
    // it.
    ASSERT_TRUE(quedra::testenv::wait_until([&] { return model_requests() == 1; }));
    auto second = std::async(std::launch::async, [] { return mm::ensure_model("tiny"); });
    const auto a = first.get();
    const auto b = second.get();
    ASSERT_TRUE(a) << a.error();
    ASSERT_TRUE(b) << b.error();
    EXPECT_EQ(*a, target_);
    EXPECT_EQ(*b, target_);
    // A single request for two successes means that the second caller waited and took the first
    // one's file.
    EXPECT_EQ(model_requests(), 1u);
    EXPECT_TRUE(same_bytes(target_, good_));
}

TEST_F(Download, AnotherProcessDownloadingIsWaitedFor) {
    // A second process (forked) downloads while this one asks for the same
    // model: one request in all, both end with the valid file.
    serve_tiny(HttpServer::ggml_zeros(tiny_size, std::chrono::microseconds(1000)));
    // Only the calling thread survives a fork, so the server keeps running in the parent alone.
    // The child's request arrives there and is counted there.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // _exit ends the child on the spot, without running the rest of the test or TearDown, which
    // would delete the tree the parent is still using. The outcome travels in the exit code.
    if (child == 0) _exit(mm::ensure_model("tiny") ? 0 : 1);
    ASSERT_TRUE(quedra::testenv::wait_until([&] { return model_requests() == 1; }));
    const auto mine = mm::ensure_model("tiny");
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(mine) << mine.error();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(model_requests(), 1u);
    EXPECT_TRUE(same_bytes(target_, good_));
}

TEST_F(Download, AbortStopsTheTransferAndKeepsThePart) {
    // The abort cannot be undone in a process, so it runs in a child that
    // starts afresh (with its own server thread).
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // At 20 ms for each of about 1186 blocks the body would take more than 23 seconds, so the
    // transfer cannot finish before the abort.
    serve_tiny(HttpServer::ggml_zeros(tiny_size, std::chrono::microseconds(20000)));
    // The child reports through its exit code, 0 only if everything held: the abort is asked for
    // once the part has bytes, the call ends within 1.5 s with the cancelled message, the part
    // stays, no model appears, and a later call for another model fails too.
    EXPECT_EXIT(
        {
            auto download = std::async(std::launch::async, [] { return mm::ensure_model("tiny"); });
            quedra::testenv::wait_until(
                [&] { return fs::exists(part_) && fs::file_size(part_) > 0; });
            const auto asked = std::chrono::steady_clock::now();
            mm::abort_downloads();
            const auto got = download.get();
            const auto took = std::chrono::steady_clock::now() - asked;
            const bool ok = !got && got.error() == "descarga del modelo tiny cancelada" &&
                            fs::exists(part_) && !fs::exists(target_) &&
                            took < std::chrono::milliseconds(1500) && !mm::ensure_model("base");
            std::_Exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(Download, StalledBodyEndsAtTheTotalTimeLimit) {
    // The server sends 65536 bytes and then goes quiet with the connection open, so only a time
    // limit can end the call.
    serve_tiny(HttpServer::stall_after(good_, 1 << 16));
    mm::DownloadLimits limits;
    limits.total_timeout_s = 2;
    const auto started = std::chrono::steady_clock::now();
    const auto path = mm::ensure_model("tiny", {}, limits);
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(path);
    EXPECT_THAT(path.error(), StartsWith("leer stream: Operation timed out after "));
    // The lower bound shows that the call really lasted until the limit of 2 s, with 100 ms of
    // slack. The upper one is wide so that a slow machine does not fail the test.
    EXPECT_GE(took, std::chrono::milliseconds(1900));
    EXPECT_LT(took, std::chrono::seconds(30));
}

TEST_F(Download, UnknownNameAndMissingDataDirectoryFailBeforeAnyRequest) {
    // Asked while the data directory is still available, so the error can only be about the name.
    // The message must list all accepted names in this order.
    const auto unknown = mm::ensure_model("huge");
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error(),
              "tamaño modelo invalido 'huge'. Use: tiny|tiny.en|base|base.en|small|small.en|"
              "medium|medium.en|large-v3|large-v3-q5_0|large-v3-turbo|large-v3-turbo-q5_0|"
              "parakeet-tdt-0.6b-v3");
    // Either variable is enough to find the data directory, so both have to be unset.
    EnvGuard xdg("XDG_DATA_HOME", std::nullopt);
    EnvGuard home("HOME", std::nullopt);
    const auto nowhere = mm::ensure_model("tiny");
    ASSERT_FALSE(nowhere);
    EXPECT_EQ(nowhere.error(), "no $HOME ni $XDG_DATA_HOME — no sé dónde guardar modelos");
    // Holds for both calls above: neither got as far as the server.
    EXPECT_TRUE(server_.requests().empty());
}
