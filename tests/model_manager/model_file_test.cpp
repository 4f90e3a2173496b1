// The model reader on the fixture models and on a table of damaged copies.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fixtures/damaged_model.hpp"
#include "model_manager/model_file.hpp"
#include "support/fixture_models.hpp"

namespace fs = std::filesystem;
namespace mm = quedra::model_manager;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

fs::path reader_scratch() {
    const fs::path dir = fs::temp_directory_path() / ("quedra-mf-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    return dir;
}

}  // namespace

TEST(ModelFile, GeneratedModelsAreReadWhole) {
    struct Row {
        std::string path;
        int tensors;  // 7 + 15 per encoder layer + 4 + 24 per decoder layer
    };
    const Row rows[] = {
        {quedra::fixtures::hola_mundo, 107},
        {quedra::fixtures::silent, 107},
        {QUEDRA_FIXTURE_DIR "/bench/ggml-tiny-hola-mundo.bin", 167},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.path);
        const auto layout = mm::read_model_file(row.path);
        ASSERT_TRUE(layout) << layout.error();
        EXPECT_EQ(layout->tensors, row.tensors);
        EXPECT_EQ(layout->weight_type, 1);  // f16
        EXPECT_EQ(layout->vocabulary, 50257);
        EXPECT_EQ(layout->size, fs::file_size(row.path));
    }
}

TEST(ModelFile, RealModelsAreReadWhole) {
    // The converted real models (scripts/fetch-models), when this machine has them.
    const char* dir = std::getenv("QUEDRA_REAL_MODELS");
    if (dir == nullptr) GTEST_SKIP() << "QUEDRA_REAL_MODELS is not set";
    const struct {
        const char* name;
        mm::Engine engine;
    } models[] = {
        {"tiny", mm::Engine::whisper},
        {"base", mm::Engine::whisper},
        {"small", mm::Engine::whisper},
        {"parakeet-tdt-0.6b-v3", mm::Engine::parakeet},
        {"parakeet-tdt-0.6b-v3-q8_0", mm::Engine::parakeet},
    };
    for (const auto& model : models) {
        const fs::path path = fs::path(dir) / ("ggml-" + std::string(model.name) + ".bin");
        if (!fs::exists(path)) continue;
        SCOPED_TRACE(path);
        const auto layout = mm::read_model_file(path, model.engine);
        EXPECT_TRUE(layout) << layout.error();
        // Read as the other engine's, it is named for what it is.
        const auto other =
            model.engine == mm::Engine::whisper ? mm::Engine::parakeet : mm::Engine::whisper;
        const auto wrong = mm::check_model_file(path, other);
        ASSERT_FALSE(wrong);
        EXPECT_THAT(wrong.error(), HasSubstr(std::string("es un modelo de ") +
                                             std::string(mm::engine_name(model.engine))));
    }
}

TEST(ModelFile, DamagedCopiesAreRefusedWithTheirReason) {
    const fs::path dir = reader_scratch();
    for (const auto& damage : quedra::fixtures::model_damages()) {
        SCOPED_TRACE(damage.name);
        const fs::path file = dir / "damaged.bin";
        quedra::fixtures::write_damaged(quedra::fixtures::hola_mundo, file, damage);
        const auto checked = mm::check_model_file(file);
        if (damage.reason.empty()) {
            EXPECT_TRUE(checked) << checked.error();
            continue;
        }
        ASSERT_FALSE(checked);
        EXPECT_THAT(checked.error(), StartsWith("modelo no válido " + file.string() + ": "));
        EXPECT_THAT(checked.error(), HasSubstr(damage.reason));
    }
    fs::remove_all(dir);
}

TEST(ModelFile, WhatIsNotAModelFile) {
    const fs::path dir = reader_scratch();
    struct Row {
        const char* name;
        fs::path path;
        std::string reason;
    };
    const fs::path empty = dir / "empty.bin";
    std::ofstream(empty).flush();
    const fs::path gguf = dir / "model.gguf";
    std::ofstream(gguf) << "GGUF and more bytes after the magic";
    const Row rows[] = {
        {"missing", dir / "missing.bin", "no se puede abrir: No such file or directory"},
        {"a folder", dir, "no es un fichero"},
        {"empty", empty, "el fichero acaba a mitad de la marca inicial (0 bytes)"},
        {"another format", gguf, "no empieza por la marca de los modelos ggml"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto layout = mm::read_model_file(row.path);
        ASSERT_FALSE(layout);
        EXPECT_EQ(layout.error(), row.reason);
    }
    fs::remove_all(dir);
}
