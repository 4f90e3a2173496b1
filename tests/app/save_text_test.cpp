// Saving an exported text as a new file: names, numbering, never over a
// file that is there, and the failures' texts.
#include "app/save_text.hpp"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "support/test_env.hpp"

namespace fs = std::filesystem;
using quedra::app::save_text_in;

namespace {

// Saves texts into temporary folders and compares the resulting names, contents and error
// messages. This helper returns a file's bytes unchanged, so line ends and accented letters are
// compared exactly. The first test saves repeatedly into one folder, where each result depends on
// the files before it; the other two check that a bad name or an unusable folder gives an error.
std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

}  // namespace

TEST(SaveText, NumbersTheNewFileAndKeepsTheOnesThere) {
    quedra::testenv::TempDir dir;
    const fs::path folder = fs::path(dir.path()) / "Descargas";  // created on the first save
    struct Row {
        const char* name;
        const char* text;
        const char* saved_as;
    };
    // The order matters, as each row finds the files of those above. The number goes before the
    // extension, so the third "reglas.txt" becomes "reglas (3).txt". The leading dot of ".oculto"
    // starts no extension, so there the number goes at the end.
    const Row rows[] = {
        {"reglas.txt", "a => b\n", "reglas.txt"},
        {"reglas.txt", "c => d\n", "reglas (2).txt"},
        {"reglas.txt", "", "reglas (3).txt"},
        {"notas", "ñandú => «ave»\n", "notas"},
        {"notas", "x", "notas (2)"},
        {".oculto", "y", ".oculto"},
        {".oculto", "z", ".oculto (2)"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.saved_as);
        const auto saved = save_text_in(folder, row.name, row.text);
        ASSERT_TRUE(saved) << saved.error();
        EXPECT_EQ(*saved, (folder / row.saved_as).string());
        EXPECT_EQ(read(*saved), row.text);
    }
    EXPECT_EQ(read(folder / "reglas.txt"), "a => b\n");
}

TEST(SaveText, RefusesNamesThatAreNoPlainFileName) {
    quedra::testenv::TempDir dir;
    for (const char* name : {"", ".", "..", "../fuera.txt", "sub/reglas.txt"}) {
        const auto saved = save_text_in(dir.path(), name, "a");
        ASSERT_FALSE(saved) << name;
        EXPECT_EQ(saved.error(), std::string("nombre de archivo no válido: ") + name);
    }
    // A refused name must leave nothing behind, not even an empty file.
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(SaveText, AFolderThatCannotBeMadeIsAnError) {
    quedra::testenv::TempDir dir;
    const fs::path file = fs::path(dir.path()) / "fichero";
    // A regular file stands where a parent folder would be needed, so creating "Descargas" below
    // it must fail.
    std::ofstream(file) << "x";
    const auto saved = save_text_in(file / "Descargas", "reglas.txt", "a");
    ASSERT_FALSE(saved);
    // Only the start is compared, because the reason after the colon may differ between systems.
    EXPECT_EQ(saved.error().rfind("no se pudo guardar " + (file / "Descargas").string() + ": ", 0),
              0u)
        << saved.error();
}
