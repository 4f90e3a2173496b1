// The model reader on the fixture models and on a table of damaged copies.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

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

// The process id in the name keeps two runs of the suite apart. Tests in one process share the
// folder, and an existing one is kept with its contents, so each test removes it at its end.
fs::path reader_scratch() {
    const fs::path dir = fs::temp_directory_path() / ("quedra-mf-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    return dir;
}

}  // namespace

TEST(ModelFile, GeneratedModelsAreReadWhole) {
    struct Row {
        std::string path;
        // The sum gives the fixtures' counts: 167 is 7 + 15 * 4 + 4 + 24 * 4, four encoder and
        // four decoder layers, and 107 is 7 + 0 + 4 + 24 * 4, which leaves no encoder layer.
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
        // A fatal check, because the lines below read through the result and there is nothing to
        // read when it holds an error.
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
    // The skip returns from the test at once, so the path below is never built from a null
    // pointer.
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
        // A model that was not fetched is passed over, so a machine with only some of them still
        // tests those.
        if (!fs::exists(path)) continue;
        SCOPED_TRACE(path);
        const auto layout = mm::read_model_file(path, model.engine);
        // Not fatal, so the check against the other engine still runs for a model that fails here.
        EXPECT_TRUE(layout) << layout.error();
        // Read as the other engine's, it is named for what it is.
        const auto other =
            model.engine == mm::Engine::whisper ? mm::Engine::parakeet : mm::Engine::whisper;
        const auto wrong = mm::check_model_file(path, other);
        // Must stop the test when the file is accepted, since the next line reads the error.
        ASSERT_FALSE(wrong);
        EXPECT_THAT(wrong.error(), HasSubstr(std::string("es un modelo de ") +
                                             std::string(mm::engine_name(model.engine))));
    }
}

TEST(ModelFile, DamagedCopiesAreRefusedWithTheirReason) {
    const fs::path dir = reader_scratch();
    for (const auto& damage : quedra::fixtures::model_damages()) {
        SCOPED_TRACE(damage.name);
        // Each row goes to the same path, built again from the whole fixture, so one damage does
        // not add to the one before.
        const fs::path file = dir / "damaged.bin";
        quedra::fixtures::write_damaged(quedra::fixtures::hola_mundo, file, damage);
        const auto checked = mm::check_model_file(file);
        // A row without a reason is one the check must still accept. It leaves the loop body here
        // because a success has no error to compare.
        if (damage.reason.empty()) {
            EXPECT_TRUE(checked) << checked.error();
            continue;
        }
        ASSERT_FALSE(checked);
        // check_model_file puts this prefix and the path before the reason, while read_model_file
        // returns the bare reason, as the next test compares it.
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
    // Opening the stream creates the file. Nothing is written, so it stays at the 0 bytes the
    // expected message names.
    std::ofstream(empty).flush();
    const fs::path gguf = dir / "model.gguf";
    // The temporary stream closes at the end of the statement, so its bytes are in the file before
    // the reader opens it.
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
        // The whole text is compared, so the reader must add neither path nor prefix.
        EXPECT_EQ(layout.error(), row.reason);
    }
    fs::remove_all(dir);
}

namespace {

// Where a Parakeet file's tensors start: past the magic, the fifteen
// hyper-parameters, the mel filters, the window, the durations and the
// vocabulary.
std::uint64_t parakeet_tensors_offset(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    // Each call moves the stream on by four bytes, so the calls below must stay in the order of
    // the fields in the file.
    const auto int32 = [&] {
        std::int32_t v = 0;
        in.read(reinterpret_cast<char*>(&v), 4);
        return v;
    };
    // The magic takes element 0 and the hyper-parameters 1 to 15, so element i lies at byte 4 * i
    // of the file.
    std::int32_t header[16];
    for (auto& v : header) v = int32();
    const std::int32_t n_mel = int32(), n_fb = int32();
    // The filters are n_mel * n_fb values of four bytes. Widening the first factor makes the whole
    // product 64-bit.
    in.seekg(std::int64_t(n_mel) * n_fb * 4, std::ios::cur);
    // The count is read before the seek happens, so the skip starts just past the count itself.
    in.seekg(std::int64_t(int32()) * 4, std::ios::cur);     // window
    in.seekg(std::int64_t(header[14]) * 4, std::ios::cur);  // durations
    // The token count is read once, in the initialiser. Each token is then a length followed by
    // that many bytes, and the inner read takes the length before the seek skips the text.
    for (std::int32_t i = 0, tokens = int32(); i < tokens; ++i) in.seekg(int32(), std::ios::cur);
    return static_cast<std::uint64_t>(in.tellg());
}

}  // namespace

// The parakeet library trusts its files as whisper.cpp does, and loads one
// without tensors as an empty model: each damage is refused with its reason.
TEST(ModelFile, DamagedParakeetFilesAreRefusedWithTheirReason) {
    const fs::path dir = reader_scratch();
    const fs::path good = quedra::fixtures::parakeet_hola_mundo;
    const auto size = fs::file_size(good);
    const auto tensors = parakeet_tensors_offset(good);
    struct Row {
        const char* name;
        std::uint64_t keep;  // bytes kept (0: all)
        // Zero can stand for none because byte 0 is the magic, which no row here sets.
        std::uint64_t at;    // a 32-bit field set (0: none)
        std::int32_t value;
        const char* reason;
    };
    // The offsets follow the header layout: 4, 16, 28 and 36 are elements 1, 4, 7 and 9. Keeping
    // 40 bytes leaves the magic and nine of the fifteen hyper-parameters, and keeping up to the
    // tensors' offset leaves everything but the tensors.
    const Row rows[] = {
        {"whole", 0, 0, 0, ""},
        {"cut in the header", 40, 0, 0, "acaba a mitad de la cabecera"},
        {"no tensors at all", tensors, 0, 0, "faltan"},
        {"cut in the weights", size - 1000, 0, 0, "pasado el final del fichero"},
        {"no attention head", 0, 16, 0, "n_audio_head vale 0"},
        {"a subsampling the graph cannot do", 0, 36, 4, "subsampling_factor vale 4"},
        {"an unknown weight type", 0, 28, 77, "tipo de pesos desconocido"},
        {"a vocabulary of two thousand million", 0, 4, 2'000'000'000, "n_vocab"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const fs::path file = dir / "damaged-parakeet.bin";
        // A new copy for each row undoes the cut or the changed field of the row before.
        fs::copy_file(good, file, fs::copy_options::overwrite_existing);
        if (row.keep) fs::resize_file(file, row.keep);
        if (row.at) {
            // Opening for both reading and writing keeps the contents, where writing alone would
            // empty the file. The stream closes with this block, before the file is checked.
            std::fstream out(file, std::ios::in | std::ios::out | std::ios::binary);
            out.seekp(static_cast<std::streamoff>(row.at));
            out.write(reinterpret_cast<const char*>(&row.value), 4);
        }
        const auto checked = mm::check_model_file(file, mm::Engine::parakeet);
        if (*row.reason == '\0') {
            EXPECT_TRUE(checked) << checked.error();
            continue;
        }
        ASSERT_FALSE(checked);
        EXPECT_THAT(checked.error(), HasSubstr(row.reason));
    }
    fs::remove_all(dir);
}

// A file of one engine asked for as the other's is named for what it is.
TEST(ModelFile, AFileOfTheOtherEngineSaysWhatItIs) {
    const struct {
        std::string file;
        mm::Engine asked;
        const char* says;
    } rows[] = {
        {quedra::fixtures::hola_mundo, mm::Engine::parakeet,
         "es un modelo de Whisper, no de Parakeet"},
        {quedra::fixtures::parakeet_hola_mundo, mm::Engine::whisper,
         "es un modelo de Parakeet, no de Whisper"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.file);
        const auto checked = mm::check_model_file(row.file, row.asked);
        ASSERT_FALSE(checked);
        // Equality rather than a substring, so nothing may follow the reason.
        EXPECT_EQ(checked.error(), "modelo no válido " + row.file + ": " + row.says);
    }
}
