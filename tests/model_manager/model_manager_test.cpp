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

// The name separates the tests of one process and the process id separates runs. Whatever an
// earlier run left under the same name is removed first, so a test can count on an empty folder.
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
        // The inner block closes the stream, so the four bytes are written out before the file is
        // resized.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(magic, 4);
    }
    // The file always grows here from its four bytes to the full size. The added part reads as
    // zeros, so files of many megabytes cost little to make.
    fs::resize_file(path, size);
}

// The ggml magic is a 32-bit number whose bytes spell the name from the highest down, so a
// little-endian file starts with them reversed.
constexpr char ggml_magic[4] = {'l', 'm', 'g', 'g'};
// The same letters in reading order, which a check that ignored byte order would wrongly let
// through.
constexpr char other_magic[4] = {'g', 'g', 'm', 'l'};

}  // namespace

// The order counts as well as the names: the refusal message is compared with this text whole, and
// so is the list built from the catalogue.
constexpr const char* catalogue_names =
    "tiny|tiny.en|base|base.en|small|small.en|medium|medium.en|large-v3|large-v3-q5_0|"
    "large-v3-turbo|large-v3-turbo-q5_0|parakeet-tdt-0.6b-v3";

TEST(Catalogue, Entries) {
    using mm::Engine;
    struct Row {
        const char* name;
        std::uint64_t size;
        const char* sha1;
        Engine engine;
        const char* family;
        bool english_only;
        // Nothing here means that the entry has no estimate, which is not the same as an estimate
        // of zero.
        std::optional<double> estimate = std::nullopt;
        // The real file's size where it differs from the entry's: it must
        // fall in the accepted range.
        std::uint64_t real_size = 0;
    };
    // Hashes as whisper.cpp's models README lists them; the first five and
    // Parakeet's are the names stored settings hold, with their old files.
    const Row rows[] = {
        {"tiny", 77700000, "bd577a113a864445d4c299885e0cb97d4ba92b5f", Engine::whisper, "tiny",
         false, 0.8, 77691713},
        {"tiny.en", 78643200, "c78c86eb1a8faa21b369bcd33207cc90d64ae9df", Engine::whisper, "tiny",
         true, 1.0, 77704715},
        {"base", 148000000, "465707469ff3a37a2b9b8d8f89f2f99de7299dac", Engine::whisper, "base",
         false, 0.9, 147951465},
        {"base.en", 148897792, "137c40403d78fd54d454da0f9bd998f78703390c", Engine::whisper, "base",
         true, 0.8, 147964211},
        {"small", 488000000, "55356645c2b361a969dfd0ef2c5a50d530afd8d5", Engine::whisper, "small",
         false, 2.4, 487601967},
        {"small.en", 488636416, "db8a495a91d927739e50b3fc1cc4c6b8f6c2d022", Engine::whisper,
         "small", true, 2.4, 487614201},
        {"medium", 1530000000, "fd9727b6e1217c2f614f9b698455c4ffd82463b4", Engine::whisper,
         "medium", false, std::nullopt, 1533763059},
        {"medium.en", 1533774781, "8c30f0e44ce9560643ebd10bbe50cd20eafd3723", Engine::whisper,
         "medium", true},
        {"large-v3", 3096000000, "ad82bf6a9043ceed055076d0fd39f5f186ff8062", Engine::whisper,
         "large-v3", false, std::nullopt, 3095033483},
        {"large-v3-q5_0", 1081140203, "e6e2ed78495d403bef4b7cff42ef4aaadcfea8de", Engine::whisper,
         "large-v3", false},
        {"large-v3-turbo", 1610612736, "4af2b29d7ec73d781377bfd1758ca957a807e941", Engine::whisper,
         "large-v3-turbo", false, 11.0, 1624555275},
        {"large-v3-turbo-q5_0", 573571072, "e050f7970618a659205450ad97eb95a18d69c9ee",
         Engine::whisper, "large-v3-turbo", false, 14.3, 574041195},
        {"parakeet-tdt-0.6b-v3", 1255897319, "84de91f2196c8460fadee78ee522623d5ee96d6b",
         Engine::parakeet, "parakeet", false, 1.4},
    };
    const auto entries = mm::catalogue_entries();
    // Fatal, because the loop uses one index for both lists and would run past the rows if the
    // catalogue were longer.
    ASSERT_EQ(entries.size(), std::size(rows));
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const Row& row = rows[i];
        SCOPED_TRACE(row.name);
        const auto& entry = entries[i];
        // Rows and entries are paired by position, so a catalogue in another order fails here even
        // with the same names.
        EXPECT_EQ(entry.name, row.name);
        EXPECT_EQ(entry.size, row.size);
        EXPECT_EQ(mm::expected_size_bytes(row.name), row.size);
        EXPECT_EQ(mm::expected_sha1(row.name), row.sha1);
        // This looks at the table's own text, but the line above has just compared it with the
        // catalogue's hash, so both are held to forty lowercase hexadecimal digits.
        EXPECT_EQ(std::string(row.sha1).find_first_not_of("0123456789abcdef"), std::string::npos);
        EXPECT_EQ(std::string(row.sha1).size(), 40u);
        EXPECT_EQ(mm::engine_of(row.name), row.engine);
        EXPECT_EQ(entry.family, row.family);
        EXPECT_EQ(entry.english_only, row.english_only);
        EXPECT_EQ(entry.estimate_for_5s, row.estimate);
        // No variable is set for this test, so the folder comes from the environment it runs in,
        // which must give a usable HOME or XDG_DATA_HOME. That is why only the file name is
        // compared.
        const auto path = mm::model_path(row.name);
        ASSERT_TRUE(path) << path.error();
        EXPECT_EQ(path->filename(), std::string("ggml-") + row.name + ".bin");
        const auto range = mm::accepted_size_range(row.name);
        ASSERT_TRUE(range);
        // Zero marks a row whose listed size is also the real one.
        const std::uint64_t real = row.real_size ? row.real_size : row.size;
        EXPECT_GE(real, range->min);
        EXPECT_LE(real, range->max);
        // 1 % of margin at least: the real size is known to a few bytes.
        EXPECT_GE(real, range->min + row.size / 100);
        EXPECT_LE(real + row.size / 100, range->max);
    }
}

TEST(Catalogue, NamesOutsideItAreRefusedListingTheNames) {
    // Near misses: other case, spaces at either end, a family or the start of a name, an unlisted
    // variant, the file name's prefix and the empty name. They show that names are matched
    // exactly, without trimming or folding case.
    for (const char* name : {"parakeet", "Small", " small", "small ", "large", "", "tiny.EN",
                             "large-v3-turbo-q8_0", "small-q5_1", "ggml-tiny"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(mm::expected_size_bytes(name));
        EXPECT_FALSE(mm::expected_sha1(name));
        EXPECT_FALSE(mm::engine_of(name));
        EXPECT_FALSE(mm::languages_of(name));
        const auto path = mm::model_path(name);
        ASSERT_FALSE(path);
        EXPECT_EQ(path.error(),
                  std::string("tamaño modelo invalido '") + name + "'. Use: " + catalogue_names);
        // The readiness check answers false for an unknown name, with no error to tell it from a
        // model that is absent.
        EXPECT_FALSE(mm::is_model_ready(name));
    }
    // Joins the catalogue's names with a bar before each one but the first, which ties the
    // constant above to the real entries and their order.
    std::string listed;
    for (const auto& entry : mm::catalogue_entries())
        listed += (listed.empty() ? "" : "|") + std::string(entry.name);
    EXPECT_EQ(listed, catalogue_names);
}

TEST(Catalogue, EachModelHasItsEngineAndLanguages) {
    const struct {
        const char* name;
        // Three cases: no value for a name outside the catalogue, an empty list for a model
        // without a language limit, and a filled list for a model held to those languages.
        std::optional<std::vector<std::string>> languages;  // empty: every language
        // The automatic choice and the empty language count as covered even by models with a
        // limited list. The last row asks nothing, as its name is unknown.
        std::vector<std::pair<const char*, bool>> covered;
    } rows[] = {
        {"small", std::vector<std::string>{}, {{"ca", true}, {"es", true}, {"auto", true}}},
        {"large-v3-turbo-q5_0", std::vector<std::string>{}, {{"ca", true}, {"ja", true}}},
        {"tiny.en",
         std::vector<std::string>{"en"},
         {{"en", true}, {"es", false}, {"ca", false}, {"auto", true}, {"", true}}},
        {"medium.en", std::vector<std::string>{"en"}, {{"en", true}, {"fr", false}}},
        {"parakeet-tdt-0.6b-v3",
         std::vector<std::string>{"bg", "cs", "da", "de", "el", "en", "es", "et", "fi",
                                  "fr", "hr", "hu", "it", "lt", "lv", "mt", "nl", "pl",
                                  "pt", "ro", "ru", "sk", "sl", "sv", "uk"},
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
        const auto languages = mm::languages_of(row.name);
        // Fatal, so that inside the branch below the row is known to have a list to compare with.
        ASSERT_EQ(languages.has_value(), row.languages.has_value());
        if (languages) {
            // The languages are copied into strings so that the two lists compare by text and in
            // order.
            EXPECT_EQ(std::vector<std::string>(languages->begin(), languages->end()),
                      *row.languages);
        }
        for (const auto& [language, covered] : row.covered)
            EXPECT_EQ(mm::covers_language(row.name, language), covered) << language;
    }
    // Parakeet's file is made from NVIDIA's repository's four files, each pinned.
    const auto source = mm::conversion_source("parakeet-tdt-0.6b-v3");
    ASSERT_TRUE(source);
    EXPECT_EQ(source->repository, "nvidia/parakeet-tdt-0.6b-v3");
    ASSERT_EQ(source->files.size(), 4u);
    // Forty characters is the length of a SHA-1 written in hexadecimal, so a missing or shortened
    // hash fails.
    for (const auto& file : source->files) EXPECT_EQ(file.sha1.size(), 40u) << file.name;
    // Models that are not made by conversion have no source, and the answer is then empty.
    EXPECT_FALSE(mm::conversion_source("small"));
    EXPECT_FALSE(mm::conversion_source("large-v3-turbo"));
}

TEST(Catalogue, BoundsAreNinetyFiveToHundredFivePercentRoundedDown) {
    const auto tiny = mm::accepted_size_range("tiny");
    ASSERT_TRUE(tiny);
    // From the listed 77700000: times 95 / 100 gives 73815000, and times 105 / 100 gives 81585000.
    EXPECT_EQ(tiny->min, 73815000u);
    EXPECT_EQ(tiny->max, 81585000u);
    const auto large = mm::accepted_size_range("large-v3");
    ASSERT_TRUE(large);
    // From the listed 3096000000. Both bounds are above what a signed 32-bit integer holds, and
    // the size times 95 is above an unsigned one too, so the sum needs 64 bits.
    EXPECT_EQ(large->min, 2941200000u);
    EXPECT_EQ(large->max, 3250800000u);
}

TEST(DataDirectory, Rules) {
    const fs::path root = fresh_dir("datadir");
    struct Row {
        const char* name;
        // No value leaves the variable unset, while an empty string sets it to nothing. The rows
        // tell the two apart, though both must fall back to HOME.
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
    // The working directory is beside the xdg and home folders, not above them, so the folders
    // that rows rightly create do not make it look used.
    fs::create_directories(cwd);
    const fs::path old_cwd = fs::current_path();
    // The working directory belongs to the whole process, so the old one is kept and put back
    // after the loop for the tests that follow.
    fs::current_path(cwd);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Both guards live for one pass of the loop, so each row starts from the variables as they
        // were before the test. Both are set in every row, which keeps the machine's own values
        // out of the result.
        EnvGuard xdg("XDG_DATA_HOME", row.xdg);
        EnvGuard home("HOME", row.home);
        const auto path = mm::model_path("small");
        // Checked after the call and before the outcome is looked at, so it covers the refused
        // rows too.
        EXPECT_TRUE(fs::is_empty(cwd)) << "nothing is created relative to the working directory";
        if (row.models) {
            ASSERT_TRUE(path) << path.error();
            EXPECT_EQ(*path, *row.models / "ggml-small.bin");
            // Asking for the path is enough to create the folder, parents included, since nothing
            // in the test makes it.
            EXPECT_TRUE(fs::is_directory(*row.models));
        } else {
            ASSERT_FALSE(path);
            EXPECT_EQ(path.error(), "no $HOME ni $XDG_DATA_HOME — no sé dónde guardar modelos");
            // Without a data directory the model is simply not ready, and the reason is given only
            // by model_path.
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
    // Removing the folder between two calls shows that it is made each time, and not once and then
    // remembered.
    fs::remove_all(root / "quedra");
    ASSERT_TRUE(mm::model_path("tiny"));
    EXPECT_TRUE(fs::is_directory(models));
    fs::remove_all(root / "quedra");
    // The answer is false because there is no file, yet the call still creates the folder, as the
    // next line checks.
    EXPECT_FALSE(mm::is_model_ready("tiny"));
    EXPECT_TRUE(fs::is_directory(models));
}

TEST(DataDirectory, UncreatableDirectoryIsReported) {
    const fs::path root = fresh_dir("blocked");
    // A plain file stands where a parent folder is needed. This fails for every user, while a
    // folder without write permission would not stop root.
    std::ofstream(root / "file") << "not a directory";
    EnvGuard xdg("XDG_DATA_HOME", (root / "file").string());
    const auto path = mm::model_path("tiny");
    ASSERT_FALSE(path);
    // The message names the full folder that was wanted, not the file that blocks it, and ends
    // with the system's own text.
    EXPECT_EQ(path.error(),
              "crear dir modelos " + (root / "file/quedra/models").string() + ": Not a directory");
    EXPECT_FALSE(mm::is_model_ready("tiny"));
}

TEST(Validation, SizeBoundsAndMagic) {
    const fs::path dir = fresh_dir("validate");
    // Read without a check because tiny is in the catalogue. The range is 73815000 to 81585000.
    const auto range = *mm::accepted_size_range("tiny");
    struct Row {
        const char* name;
        std::uint64_t size;
        const char* magic;
        bool valid;
    };
    // Both bounds are included: 73815000 and 81585000 pass, 73814999 and 81585001 do not. The last
    // row has the listed size, so only its magic can refuse it.
    const Row rows[] = {
        {"exactly the lower bound", range.min, ggml_magic, true},
        {"one byte below", range.min - 1, ggml_magic, false},
        {"exactly the upper bound", range.max, ggml_magic, true},
        {"one byte above", range.max + 1, ggml_magic, false},
        {"expected size, wrong magic", 77700000, other_magic, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // One path serves all the rows, as write_sized empties the file before writing it.
        const fs::path file = dir / "ggml-tiny.bin";
        write_sized(file, row.size, row.magic);
        EXPECT_EQ(mm::validate_model_file(file, "tiny"), row.valid);
    }
}

TEST(Validation, ShortFilesMissingFilesAndUnknownNames) {
    const fs::path dir = fresh_dir("short");
    // One byte short of the magic as well as far below the size range. The temporary stream closes
    // with the statement, so the file is complete when it is checked.
    std::ofstream(dir / "three-bytes") << "lmg";
    EXPECT_FALSE(mm::validate_model_file(dir / "three-bytes", "tiny"));
    EXPECT_FALSE(mm::validate_model_file(dir / "missing", "tiny"));
    // Outside the catalogue only existence counts.
    EXPECT_TRUE(mm::validate_model_file(dir / "three-bytes", "custom"));
    // Even for a name without a known size or magic, a file that does not exist is refused.
    EXPECT_FALSE(mm::validate_model_file(dir / "missing", "custom"));
}

TEST(Validation, ReadinessOfAPlacedFile) {
    const fs::path root = fresh_dir("ready");
    EnvGuard xdg("XDG_DATA_HOME", root.string());
    const auto path = mm::model_path("base");
    ASSERT_TRUE(path);
    // The call above has created the folder, so what is lacking here is only the file.
    EXPECT_FALSE(mm::is_model_ready("base"));
    // The listed size of base, well inside its range of 140600000 to 155400000. All past the magic
    // is zeros, so readiness rests on size and magic and does not compare the catalogue's hash.
    write_sized(*path, 148000000, ggml_magic);
    EXPECT_TRUE(mm::is_model_ready("base"));
    // Each model has its own file name, so a file placed for base does not make another model
    // ready.
    EXPECT_FALSE(mm::is_model_ready("tiny"));
}

TEST(BaseUrl, DefaultHubMirrorAndFileMirror) {
    struct Case {
        const char* name;
        std::optional<std::string> files_mirror;  // QUEDRA_MODEL_BASE_URL
        std::optional<std::string> hub;           // HF_ENDPOINT
        // A final slash in either variable is dropped, so joining does not double it. The hub's
        // address gets the repository path added, while a files mirror is used as given, without
        // that path.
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
        // Both variables are set or unset in every case, so a mirror configured on the machine
        // cannot change the result.
        EnvGuard mirror("QUEDRA_MODEL_BASE_URL", c.files_mirror);
        EnvGuard hub("HF_ENDPOINT", c.hub);
        EXPECT_EQ(mm::model_base_url(), c.url) << c.name;
    }
}
