// Catalogue, data directory rules and file validation of the model store.
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "model_manager/env_guard.hpp"
#include "model_manager/model_manager.hpp"

namespace fs = std::filesystem;
using quedra::testing::EnvGuard;
namespace mm = quedra::model_manager;

namespace {

fs::path fresh_dir(const std::string& name) {
    const fs::path dir =
        fs::temp_directory_path() / ("quedra-mm-" + name + "-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

// A sparse file of the given size starting with the given four bytes.
void write_sized(const fs::path& path, std::uint64_t size, const char magic[4]) {
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(magic, 4);
    }
    fs::resize_file(path, size);
}

constexpr char ggml_magic[4] = {'l', 'm', 'g', 'g'};
constexpr char other_magic[4] = {'g', 'g', 'm', 'l'};

}  // namespace

TEST(Catalogue, NamesAndSizes) {
    struct Row {
        const char* name;
        std::uint64_t size;  // 0: unknown
    };
    const Row rows[] = {
        {"tiny", 77700000},
        {"base", 148000000},
        {"small", 488000000},
        {"medium", 1530000000},
        {"large-v3", 3096000000},
        {"parakeet-tdt-0.6b-v3", 1255897319},
        {"parakeet", 0},
        {"Small", 0},
        {" small", 0},
        {"small ", 0},
        {"large", 0},
        {"", 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(mm::expected_size_bytes(row.name).value_or(0), row.size);
        const auto path = mm::model_path(row.name);
        if (row.size) {
            ASSERT_TRUE(path) << path.error();
            EXPECT_EQ(path->filename(), std::string("ggml-") + row.name + ".bin");
        } else {
            ASSERT_FALSE(path);
            EXPECT_EQ(path.error(),
                      std::string("tamaño modelo invalido '") + row.name +
                          "'. Use: tiny|base|small|medium|large-v3|parakeet-tdt-0.6b-v3");
            EXPECT_FALSE(mm::is_model_ready(row.name));
        }
    }
}

TEST(Catalogue, EachModelHasItsEngineAndLanguages) {
    const struct {
        const char* name;
        std::optional<mm::Engine> engine;
        std::vector<std::pair<const char*, bool>> languages;  // covered?
    } rows[] = {
        {"small", mm::Engine::whisper, {{"ca", true}, {"es", true}, {"auto", true}}},
        {"parakeet-tdt-0.6b-v3",
         mm::Engine::parakeet,
         {{"ca", false},
          {"es", true},
          {"en", true},
          {"fr", true},
          {"it", true},
          {"de", true},
          {"uk", true},
          {"ja", false},
          {"auto", true},
          {"", true}}},
        {"parakeet", std::nullopt, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(mm::engine_of(row.name), row.engine);
        for (const auto& [language, covered] : row.languages)
            EXPECT_EQ(mm::covers_language(row.name, language), covered) << language;
    }
    // Parakeet's file is made from NVIDIA's repository's four files, each pinned.
    const auto source = mm::conversion_source("parakeet-tdt-0.6b-v3");
    ASSERT_TRUE(source);
    EXPECT_EQ(source->repository, "nvidia/parakeet-tdt-0.6b-v3");
    ASSERT_EQ(source->files.size(), 4u);
    for (const auto& file : source->files) EXPECT_EQ(file.sha1.size(), 40u) << file.name;
    EXPECT_FALSE(mm::conversion_source("small"));
}

TEST(Catalogue, BoundsAreNinetyFiveToHundredFivePercentRoundedDown) {
    const auto tiny = mm::accepted_size_range("tiny");
    ASSERT_TRUE(tiny);
    EXPECT_EQ(tiny->min, 73815000u);
    EXPECT_EQ(tiny->max, 81585000u);
    const auto large = mm::accepted_size_range("large-v3");
    ASSERT_TRUE(large);
    EXPECT_EQ(large->min, 2941200000u);
    EXPECT_EQ(large->max, 3250800000u);
}

TEST(DataDirectory, Rules) {
    const fs::path root = fresh_dir("datadir");
    struct Row {
        const char* name;
        std::optional<std::string> xdg;
        std::optional<std::string> home;
        std::optional<fs::path> models;  // nothing: no data directory
    };
    const Row rows[] = {
        {"XDG_DATA_HOME wins", (root / "xdg").string(), (root / "home").string(),
         root / "xdg/quedra/models"},
        {"HOME/.local/share without XDG_DATA_HOME", std::nullopt, (root / "home").string(),
         root / "home/.local/share/quedra/models"},
        {"empty XDG_DATA_HOME is ignored", "", (root / "home").string(),
         root / "home/.local/share/quedra/models"},
        {"relative XDG_DATA_HOME is ignored", "rel/data", (root / "home").string(),
         root / "home/.local/share/quedra/models"},
        {"\"./\" is relative too", "./", (root / "home").string(),
         root / "home/.local/share/quedra/models"},
        {"relative XDG_DATA_HOME without HOME", "rel/data", std::nullopt, std::nullopt},
        {"neither", std::nullopt, std::nullopt, std::nullopt},
    };
    // Run from a scratch directory, so that a relative folder created by
    // mistake shows up there.
    const fs::path cwd = root / "cwd";
    fs::create_directories(cwd);
    const fs::path old_cwd = fs::current_path();
    fs::current_path(cwd);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EnvGuard xdg("XDG_DATA_HOME", row.xdg);
        EnvGuard home("HOME", row.home);
        const auto path = mm::model_path("small");
        EXPECT_TRUE(fs::is_empty(cwd)) << "nothing is created relative to the working directory";
        if (row.models) {
            ASSERT_TRUE(path) << path.error();
            EXPECT_EQ(*path, *row.models / "ggml-small.bin");
            EXPECT_TRUE(fs::is_directory(*row.models));
        } else {
            ASSERT_FALSE(path);
            EXPECT_EQ(path.error(), "no $HOME ni $XDG_DATA_HOME — no sé dónde guardar modelos");
            EXPECT_FALSE(mm::is_model_ready("small"));
        }
    }
    fs::current_path(old_cwd);
}

TEST(DataDirectory, CreatedOnEveryCallAndByReadinessCheck) {
    const fs::path root = fresh_dir("create");
    EnvGuard xdg("XDG_DATA_HOME", root.string());
    const fs::path models = root / "quedra/models";
    ASSERT_TRUE(mm::model_path("tiny"));
    fs::remove_all(root / "quedra");
    ASSERT_TRUE(mm::model_path("tiny"));
    EXPECT_TRUE(fs::is_directory(models));
    fs::remove_all(root / "quedra");
    EXPECT_FALSE(mm::is_model_ready("tiny"));
    EXPECT_TRUE(fs::is_directory(models));
}

TEST(DataDirectory, UncreatableDirectoryIsReported) {
    const fs::path root = fresh_dir("blocked");
    std::ofstream(root / "file") << "not a directory";
    EnvGuard xdg("XDG_DATA_HOME", (root / "file").string());
    const auto path = mm::model_path("tiny");
    ASSERT_FALSE(path);
    EXPECT_EQ(path.error(),
              "crear dir modelos " + (root / "file/quedra/models").string() + ": Not a directory");
    EXPECT_FALSE(mm::is_model_ready("tiny"));
}

TEST(Validation, SizeBoundsAndMagic) {
    const fs::path dir = fresh_dir("validate");
    const auto range = *mm::accepted_size_range("tiny");
    struct Row {
        const char* name;
        std::uint64_t size;
        const char* magic;
        bool valid;
    };
    const Row rows[] = {
        {"exactly the lower bound", range.min, ggml_magic, true},
        {"one byte below", range.min - 1, ggml_magic, false},
        {"exactly the upper bound", range.max, ggml_magic, true},
        {"one byte above", range.max + 1, ggml_magic, false},
        {"expected size, wrong magic", 77700000, other_magic, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const fs::path file = dir / "ggml-tiny.bin";
        write_sized(file, row.size, row.magic);
        EXPECT_EQ(mm::validate_model_file(file, "tiny"), row.valid);
    }
}

TEST(Validation, ShortFilesMissingFilesAndUnknownNames) {
    const fs::path dir = fresh_dir("short");
    std::ofstream(dir / "three-bytes") << "lmg";
    EXPECT_FALSE(mm::validate_model_file(dir / "three-bytes", "tiny"));
    EXPECT_FALSE(mm::validate_model_file(dir / "missing", "tiny"));
    // Outside the catalogue only existence counts.
    EXPECT_TRUE(mm::validate_model_file(dir / "three-bytes", "custom"));
    EXPECT_FALSE(mm::validate_model_file(dir / "missing", "custom"));
}

TEST(Validation, ReadinessOfAPlacedFile) {
    const fs::path root = fresh_dir("ready");
    EnvGuard xdg("XDG_DATA_HOME", root.string());
    const auto path = mm::model_path("base");
    ASSERT_TRUE(path);
    EXPECT_FALSE(mm::is_model_ready("base"));
    write_sized(*path, 148000000, ggml_magic);
    EXPECT_TRUE(mm::is_model_ready("base"));
    EXPECT_FALSE(mm::is_model_ready("tiny"));
}

TEST(BaseUrl, DefaultHubMirrorAndFileMirror) {
    struct Case {
        const char* name;
        std::optional<std::string> files_mirror;  // QUEDRA_MODEL_BASE_URL
        std::optional<std::string> hub;           // HF_ENDPOINT
        std::string url;
    } cases[] = {
        {"the public hub", std::nullopt, std::nullopt,
         "https://huggingface.co/ggerganov/whisper.cpp/resolve/main"},
        {"an empty hub variable", std::nullopt, "",
         "https://huggingface.co/ggerganov/whisper.cpp/resolve/main"},
        {"a hub mirror", std::nullopt, "http://hub.example:8080/",
         "http://hub.example:8080/ggerganov/whisper.cpp/resolve/main"},
        {"a files mirror", "http://mirror.example/models/", std::nullopt,
         "http://mirror.example/models"},
        {"a files mirror wins over a hub mirror", "http://mirror.example/models",
         "http://hub.example", "http://mirror.example/models"},
    };
    for (const auto& c : cases) {
        EnvGuard mirror("QUEDRA_MODEL_BASE_URL", c.files_mirror);
        EnvGuard hub("HF_ENDPOINT", c.hub);
        EXPECT_EQ(mm::model_base_url(), c.url) << c.name;
    }
}
