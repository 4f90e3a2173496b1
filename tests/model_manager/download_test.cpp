// ensure_model against a local HTTP server: success, redirects, refusals,
// broken bodies, invalid downloads and time-outs.
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fixtures/http_server.hpp"
#include "model_manager/env_guard.hpp"
#include "model_manager/model_manager.hpp"

namespace fs = std::filesystem;
using quedra::fixtures::HttpServer;
using quedra::testing::EnvGuard;
using ::testing::HasSubstr;
using ::testing::StartsWith;
namespace mm = quedra::model_manager;

namespace {

constexpr std::uint64_t tiny_size = 77700000;

class Download : public ::testing::Test {
  protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() / ("quedra-dl-" + std::to_string(::getpid()));
        fs::remove_all(root_);
        fs::create_directories(root_ / "served");
        // A body that passes validation: the magic, then zeros (sparse).
        good_ = write_served("good.bin", tiny_size, "lmgg");
        bad_magic_ = write_served("bad-magic.bin", tiny_size, "GGUF");
        too_small_ = write_served("small.bin", 1000, "lmgg");
        xdg_.emplace("XDG_DATA_HOME", (root_ / "data").string());
        mirror_.emplace("QUEDRA_MODEL_BASE_URL", server_.url("/repo"));
        target_ = root_ / "data/quedra/models/ggml-tiny.bin";
    }
    void TearDown() override {
        mirror_.reset();
        xdg_.reset();
        fs::remove_all(root_);
    }

    fs::path write_served(const std::string& name, std::uint64_t size, const char* magic) {
        const fs::path path = root_ / "served" / name;
        std::ofstream(path, std::ios::binary).write(magic, 4);
        fs::resize_file(path, size);
        return path;
    }

    // Serves handler at the tiny model's URL behind `hops` redirects.
    void serve_tiny(HttpServer::Handler handler, int hops = 0) {
        std::string path = "/repo/ggml-tiny.bin";
        for (int i = 0; i < hops; ++i) {
            const std::string next = "/hop" + std::to_string(i + 1);
            server_.route(path, HttpServer::redirect(server_.url(next)));
            path = next;
        }
        server_.route(path, std::move(handler));
    }

    fs::path root_, good_, bad_magic_, too_small_, target_;
    HttpServer server_;
    std::optional<EnvGuard> xdg_, mirror_;
};

bool same_bytes(const fs::path& a, const fs::path& b) {
    if (fs::file_size(a) != fs::file_size(b)) return false;
    std::ifstream x(a, std::ios::binary), y(b, std::ios::binary);
    std::vector<char> bx(1 << 20), by(1 << 20);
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
    const auto path = mm::ensure_model("tiny", [&](std::uint64_t received, auto total) {
        last_received = received;
        last_total = total;
    });
    const std::string out = ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(path) << path.error();
    EXPECT_EQ(*path, target_);
    EXPECT_TRUE(same_bytes(*path, good_));
    EXPECT_EQ(last_received, tiny_size);
    EXPECT_EQ(last_total, tiny_size);
    EXPECT_EQ(out, "[model_manager] descargando " + server_.url("/repo/ggml-tiny.bin") + " -> " +
                       target_.string() + "\n[model_manager] OK 77700000 bytes -> " +
                       target_.string() + "\n");
    // No byte range is ever asked for.
    for (const auto& request : server_.requests()) EXPECT_THAT(request, Not(HasSubstr("Range")));
}

TEST_F(Download, ReadyModelIsNotDownloadedAgain) {
    serve_tiny(HttpServer::file(good_));
    ASSERT_TRUE(mm::ensure_model("tiny"));
    const auto requests = server_.requests().size();
    ASSERT_TRUE(mm::ensure_model("tiny"));
    EXPECT_EQ(server_.requests().size(), requests);
}

TEST_F(Download, RedirectChains) {
    struct Row {
        int hops;
        bool ok;
    };
    for (const Row row : {Row{5, true}, Row{6, false}}) {
        SCOPED_TRACE(row.hops);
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
    EnvGuard mirror("QUEDRA_MODEL_BASE_URL", "http://127.0.0.1:9/repo");
    const auto path = mm::ensure_model("tiny");
    ASSERT_FALSE(path);
    EXPECT_THAT(path.error(), StartsWith("error HTTP descargando modelo: Failed to connect"));
}

TEST_F(Download, BodyCutShortLeavesAPartialFileThatTheNextCallReplaces) {
    serve_tiny(HttpServer::cut_short(good_, 1 << 20));
    const auto cut = mm::ensure_model("tiny");
    ASSERT_FALSE(cut);
    EXPECT_THAT(cut.error(), StartsWith("leer stream: transfer closed with "));
    ASSERT_TRUE(fs::exists(target_));
    EXPECT_EQ(fs::file_size(target_), 1u << 20);
    EXPECT_FALSE(mm::is_model_ready("tiny"));

    serve_tiny(HttpServer::file(good_));
    ::testing::internal::CaptureStderr();
    const auto again = mm::ensure_model("tiny");
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(err, "[model_manager] fichero corrupto en " + target_.string() +
                       ", borrando + redescargando\n");
    EXPECT_TRUE(mm::is_model_ready("tiny"));
}

TEST_F(Download, StalledBodyEndsAtTheTotalTimeLimit) {
    serve_tiny(HttpServer::stall_after(good_, 1 << 16));
    mm::DownloadLimits limits;
    limits.total_timeout_s = 2;
    const auto started = std::chrono::steady_clock::now();
    const auto path = mm::ensure_model("tiny", {}, limits);
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(path);
    EXPECT_THAT(path.error(), StartsWith("leer stream: Operation timed out after "));
    EXPECT_GE(took, std::chrono::milliseconds(1900));
    EXPECT_LT(took, std::chrono::seconds(30));
}

TEST_F(Download, UnknownNameAndMissingDataDirectoryFailBeforeAnyRequest) {
    const auto unknown = mm::ensure_model("huge");
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error(),
              "tamaño modelo invalido 'huge'. Use: tiny|base|small|medium|large-v3");
    EnvGuard xdg("XDG_DATA_HOME", std::nullopt);
    EnvGuard home("HOME", std::nullopt);
    const auto nowhere = mm::ensure_model("tiny");
    ASSERT_FALSE(nowhere);
    EXPECT_EQ(nowhere.error(), "no $HOME ni $XDG_DATA_HOME — no sé dónde guardar modelos");
    EXPECT_TRUE(server_.requests().empty());
}
