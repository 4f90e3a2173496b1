// The command transcribe with real programs: whisper.cpp's own whisper-cli on
// a fixture model, and small scripts that record their argument vector or
// fail in chosen ways.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/commands.hpp"
#include "app/save_text.hpp"
#include "fixtures/wav_file.hpp"
#include "support/fixture_models.hpp"
#include "transcribe/external.hpp"

namespace fs = std::filesystem;
using quedra::transcribe::ExternalRequest;
using Args = std::vector<std::string>;

namespace {

using quedra::fixtures::hola_mundo;

// The three paths are fixed strings that come back unchanged in the expected vectors. In the
// tables below, `{}` for an optional argument leaves it unset, while `""` sets it to an empty
// string, and some rows exist to keep those two cases apart.
ExternalRequest request(std::optional<std::string> language = std::nullopt,
                        std::optional<std::string> model = std::nullopt,
                        std::optional<bool> vad = std::nullopt,
                        std::optional<std::string> task = std::nullopt,
                        std::optional<std::string> prompt = std::nullopt) {
    // Filled by position: audio, program, model path, then language, model name, filter, task and
    // prompt. Neighbouring members share a type, so two swapped values would still compile and
    // only show up as wrong expected vectors.
    return {"/rec/tarvo_rec.wav",
            "/bin/whisper-cli",
            "/models/m.bin",
            language,
            model,
            vad,
            task,
            prompt};
}

// A request with the three paths and nothing optional.
ExternalRequest paths(std::string audio, std::string program, std::string model) {
    // Named assignment leaves the optional members at their defaults, so the checks on paths are
    // tested without any recognition setting in play.
    ExternalRequest r;
    r.audio_path = std::move(audio);
    r.program_path = std::move(program);
    r.model_path = std::move(model);
    return r;
}

}  // namespace

TEST(ExternalArguments, WhisperCpp) {
    // `base` ends with the flag `-l`, so the language pushed next becomes its value. Keep that
    // flag last when adding to this list.
    const Args base{"-m", "/models/m.bin", "-f", "/rec/tarvo_rec.wav", "-l"};
    const Args tail{"-otxt", "-of", "-", "--no-prints"};
    struct Row {
        const char* name;
        ExternalRequest request;
        std::string language;
        Args extra;
    };
    // An unset language and an empty one both become `auto`, but " es" keeps its space. Only the
    // exact word `translate` adds a flag, and a prompt of nothing but spaces adds none, while "
    // jerga " goes through with its spaces. The translate row, for example, expects -m
    // /models/m.bin -f /rec/tarvo_rec.wav -l es -otxt -of - --no-prints --translate.
    const Row rows[] = {
        {"no language", request(), "auto", {}},
        {"empty language", request(""), "auto", {}},
        {"es", request("es"), "es", {}},
        {"untrimmed language passes as it is", request(" es"), " es", {}},
        {"translate", request("es", {}, {}, "translate"), "es", {"--translate"}},
        {"Translate is not translate", request("es", {}, {}, "Translate"), "es", {}},
        {"prompt", request({}, {}, {}, {}, " jerga "), "auto", {"--prompt", " jerga "}},
        {"blank prompt", request({}, {}, {}, {}, "  "), "auto", {}},
        {"model name and filter play no part", request({}, "small", false), "auto", {}},
    };
    // The expected vector is built as base, language, tail, extras. The comparison is of whole
    // vectors, so a flag in another position fails as well as a missing one.
    for (const auto& row : rows) {
        // Adds the row's name to a failure reported inside this iteration; without it a failure
        // would not say which row it came from.
        SCOPED_TRACE(row.name);
        Args expected = base;
        expected.push_back(row.language);
        expected.insert(expected.end(), tail.begin(), tail.end());
        expected.insert(expected.end(), row.extra.begin(), row.extra.end());
        EXPECT_EQ(quedra::transcribe::whisper_cpp_arguments(row.request), expected);
    }
}

TEST(ExternalArguments, AudioATexto) {
    struct Row {
        const char* name;
        ExternalRequest request;
        Args args;
    };
    // The audio path comes last, after the options. Here a filter that is on adds nothing and one
    // that is off adds `--no-vad`. An unset prompt adds nothing, but a blank one adds
    // `--no-prompt`, unlike whisper.cpp's vector. A task other than `transcribe` is passed as
    // written, so "Translate" reaches the program.
    const Row rows[] = {
        {"nothing optional", request(), {"--stdout", "/rec/tarvo_rec.wav"}},
        {"everything",
         request("es", "small", false, "translate", "Quedra"),
         {"--stdout", "--model", "small", "--language", "es", "--no-vad", "--task", "translate",
          "--initial-prompt", "Quedra", "/rec/tarvo_rec.wav"}},
        {"empty model and language", request("", ""), {"--stdout", "/rec/tarvo_rec.wav"}},
        {"filter on", request({}, {}, true), {"--stdout", "/rec/tarvo_rec.wav"}},
        {"task transcribe", request({}, {}, {}, "transcribe"), {"--stdout", "/rec/tarvo_rec.wav"}},
        {"other task",
         request({}, {}, {}, "Translate"),
         {"--stdout", "--task", "Translate", "/rec/tarvo_rec.wav"}},
        {"blank prompt",
         request({}, {}, {}, {}, " \t"),
         {"--stdout", "--no-prompt", "/rec/tarvo_rec.wav"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(quedra::transcribe::audio_a_texto_arguments(row.request), row.args);
    }
}

TEST(ExternalArguments, ProgramKind) {
    struct Row {
        const char* path;
        bool own;
    };
    // The file name must match exactly: a folder in front is fine, but another case or an
    // extension is not. The last row ends in a slash, so the matching name is that of a folder and
    // does not count.
    const Row rows[] = {
        {"/opt/x/audio_a_texto", true}, {"audio_a_texto", true},
        {"./bin/audio_a_texto", true},  {"/opt/audio_a_texto.py", false},
        {"/opt/Audio_a_texto", false},  {"/opt/whisper-cli", false},
        {"/opt/audio_a_texto/", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.path);
        EXPECT_EQ(quedra::transcribe::is_audio_a_texto(row.path), row.own);
    }
}

namespace {

// Gives each test a folder with a short WAV file, a placeholder model and helpers that write shell
// scripts to stand for recognisers. A recorder script leaves its arguments in args.txt, so that
// file tells both what was passed and whether the program ran at all.
class External : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id keeps test processes running side by side out of each other's folder.
        // Tests within one process reuse the path, so it is emptied first in case an earlier run
        // ended without its TearDown.
        dir_ = fs::temp_directory_path() / ("quedra-ext-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        // Made here because a test puts a symbolic link straight into it; `script` creates the
        // parent folders it needs by itself.
        fs::create_directories(dir_ / "own");
        audio_ = (dir_ / "tarvo_rec.wav").string();
        quedra::fixtures::write_wav(audio_, {.seconds = 2.0});
        model_ = (dir_ / "model.bin").string();
        // Five bytes of text are enough: the scripts never open the model, it just has to exist.
        std::ofstream(model_) << "model";
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Writes a shell script below the test's folder and returns its path. The name may contain
    // folders, and the mode can be lowered to get a file that cannot be executed.
    std::string script(const std::string& name, const std::string& body, mode_t mode = 0755) {
        const fs::path path = dir_ / name;
        fs::create_directories(path.parent_path());
        // The temporary stream closes at the end of this statement. That matters because Linux
        // refuses to execute a file that is still open for writing.
        std::ofstream(path) << "#!/bin/sh\n" << body;
        ::chmod(path.c_str(), mode);
        return path.string();
    }
    // A program that writes each argument on a line of args.txt.
    std::string recorder(const std::string& name, const std::string& output) {
        // `output` becomes the format string of the shell's printf, inside single quotes. So `\\n`
        // in the C++ source reaches the shell as `\n` and prints a line break, while a percent
        // sign or a single quote in it would break the script. The redirection creates args.txt
        // even when there are no arguments, and replaces what an earlier run wrote.
        return script(name, "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" +
                                (dir_ / "args.txt").string() + "'\nprintf '" + output + "'\n");
    }
    // Reads back one argument per line, so an argument holding a line break would come back as
    // two. If the program never ran the file is missing and the result is empty.
    Args recorded() {
        std::ifstream in(dir_ / "args.txt");
        Args args;
        for (std::string line; std::getline(in, line);) args.push_back(line);
        return args;
    }

    fs::path dir_;
    std::string audio_, model_;
};

}  // namespace

TEST_F(External, ChecksInOrder) {
    // A recorder and not a plain script, so that the check after the loop can see whether any row
    // got as far as running it.
    const std::string program = recorder("whisper-cli", "x");
    const std::string missing = (dir_ / "missing").string();
    struct Row {
        const char* name;
        ExternalRequest request;
        std::string error;
    };
    // The first two rows have several things wrong at once, and the expected message shows which
    // check comes first: a blank program path, then a missing program, both ahead of the missing
    // audio. The model path is quoted as it was given, so a path of one space appears as `=' '`.
    const Row rows[] = {
        {"blank program path", paths(missing, "  ", ""),
         "Configura la ruta del binario whisper en Configuración"},
        {"missing program before missing audio", paths(missing, missing, ""),
         "whisper binary no existe: " + missing},
        {"missing audio", paths(missing, program, model_), "audio no existe: " + missing},
        {"whisper.cpp without a model path", paths(audio_, program, " "),
         "Para whisper.cpp configura model_path. =' '"},
        {"whisper.cpp with a missing model", paths(audio_, program, missing),
         "Para whisper.cpp configura model_path. ='" + missing + "'"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto text = quedra::transcribe::transcribe_external(row.request);
        ASSERT_FALSE(text);
        EXPECT_EQ(text.error(), row.error);
    }
    EXPECT_FALSE(fs::exists(dir_ / "args.txt")) << "no check that failed may run the program";
}

TEST_F(External, AudioATextoGetsItsOwnVectorAndNeedsNoModelPath) {
    // Prints "uno", an empty line and "  dos ". The expected text "uno dos" shows that lines are
    // trimmed, empty ones dropped and the rest joined with one space.
    const std::string program = recorder("own/audio_a_texto", "uno\\n\\n  dos \\n");
    // The model path is empty, which stops whisper.cpp in the test above but must not stop this
    // program, since it is told a model name instead.
    const auto text = quedra::transcribe::transcribe_external(
        {audio_, program, "", "es", "small", false, "translate", "  "});
    ASSERT_TRUE(text) << text.error();
    EXPECT_EQ(*text, "uno dos");
    EXPECT_EQ(recorded(), (Args{"--stdout", "--model", "small", "--language", "es", "--no-vad",
                                "--task", "translate", "--no-prompt", audio_}));
}

TEST_F(External, Failures) {
    struct Row {
        const char* name;
        std::string program;
        std::string error;
    };
    // An exit status is shown as Some(n) and an end by signal as None, followed by the trimmed
    // error output. The second script prints "partial" on standard output before killing itself,
    // and that word must not appear in the message. In the third, the byte 0xFF is not valid UTF-8
    // and turns into EF BF BD, the replacement character.
    const Row rows[] = {
        {"exit status 2", script("fails", "echo 'modelo roto ' >&2\nexit 2\n"),
         "whisper fallo (Some(2)): modelo roto"},
        {"ended by a signal", script("killed", "echo partial\nkill -9 $$\n"),
         "whisper fallo (None): "},
        {"invalid UTF-8 on stderr", script("bytes", "printf 'mal \\377' >&2\nexit 1\n"),
         "whisper fallo (Some(1)): mal \xEF\xBF\xBD"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto text =
            quedra::transcribe::transcribe_external(paths(audio_, row.program, model_));
        ASSERT_FALSE(text);
        EXPECT_EQ(text.error(), row.error);
    }
}

// The page can write files (file.save_text, into the downloads folder) and
// call transcribe: nothing it wrote may run, as the program or as what an
// interpreter named as the program reads. A recogniser of the user's runs.
TEST_F(External, RunsNoProgramAndPassesNoFileFromTheFoldersTheAppWrites) {
    using quedra::transcribe::WrittenFolder;
    const fs::path downloads = dir_ / "Downloads";
    const fs::path data = dir_ / "data/io.github.quedra.Desktop";
    const fs::path models = dir_ / "data/quedra/models";
    const fs::path takes = dir_ / "quedra-take";
    // The rows below expect different rules per folder. Files directly in the downloads are
    // refused but a program in a subfolder may run, while the data folder is refused at any depth
    // tried here. Folders with `holds_inputs` may supply audio and models, yet a program in them
    // is still refused. The slash added to the last path must make no difference.
    const std::vector<WrittenFolder> written{
        {.path = downloads, .whole_tree = false},
        {.path = data},
        {.path = models, .holds_inputs = true},
        {.path = takes.string() + "/", .holds_inputs = true},
    };
    // The downloads folder is left out, so `save_text_in` starts without one.
    for (const fs::path& d : {data / "localstorage", models, takes}) fs::create_directories(d);
    // What the page saves: a plain file, not executable, made as the command makes it.
    const auto saved = quedra::app::save_text_in(downloads, "lista.txt", "#!/bin/sh\necho pwned\n");
    ASSERT_TRUE(saved) << saved.error();
    const std::string script_path = *saved;
    const std::string runnable = (downloads / "lista-x.sh").string();
    fs::copy_file(script_path, runnable);
    ::chmod(runnable.c_str(), 0755);  // as if it had been made executable
    // The link sits in a folder where programs may run, but its target does not. It is the target
    // that has to decide.
    fs::create_symlink(runnable, dir_ / "own/link-to-saved");
    // Executable by default, so the refusal expected for it comes from its folder and not from its
    // mode.
    const std::string stored = script("data/io.github.quedra.Desktop/localstorage/run", "exit 0\n");

    const std::string own = recorder("own/whisper-cli", "texto");
    // One level below the downloads, where `whole_tree = false` no longer applies the refusal.
    const std::string unpacked = recorder("Downloads/whisper-1.9/whisper-cli", "texto");
    const std::string take = (takes / "take-1.wav").string();
    fs::copy_file(audio_, take);
    const std::string store_model = (models / "ggml-tiny.bin").string();
    fs::copy_file(model_, store_model);
    const std::string saved_audio = (downloads / "audio.wav").string();
    fs::copy_file(audio_, saved_audio);
    const std::string d = downloads.string();
    // Messages name the folder first and then the path as the request gave it, so a link or a path
    // with `..` appears unresolved. One ending is for programs that are not run, the other for
    // files that are not passed on.
    const std::string refuse_run =
        "en una carpeta donde escribe la propia aplicación (" + d + "), no se ejecuta: ";
    const std::string refuse_pass = "en una carpeta donde escribe la propia aplicación (" + d +
                                    "), no se pasa al reconocedor: ";

    struct Row {
        const char* name;
        ExternalRequest request;
        std::string error;  // empty: it runs
    };
    // The executable check comes before the folder check: the saved script is refused for its
    // mode, and its executable copy for its folder. A folder given as the program fails the first
    // check too. With /bin/sh the program itself is acceptable, so the refusal has to come from
    // the model path.
    const Row rows[] = {
        // refused
        {"the saved script as the program", paths(audio_, script_path, model_),
         "whisper binary no es un programa ejecutable: " + script_path},
        {"the saved script made executable", paths(audio_, runnable, model_),
         "whisper binary " + refuse_run + runnable},
        {"through a link of the user's",
         paths(audio_, (dir_ / "own/link-to-saved").string(), model_),
         "whisper binary " + refuse_run + (dir_ / "own/link-to-saved").string()},
        {"through ..", paths(audio_, (dir_ / "own/../Downloads/lista-x.sh").string(), model_),
         "whisper binary " + refuse_run + (dir_ / "own/../Downloads/lista-x.sh").string()},
        {"a program in the web view's storage", paths(audio_, stored, model_),
         "whisper binary en una carpeta donde escribe la propia aplicación (" + data.string() +
             "), no se ejecuta: " + stored},
        {"a program among the models",
         paths(audio_, script("data/quedra/models/x", "exit 0\n"), model_),
         "whisper binary en una carpeta donde escribe la propia aplicación (" + models.string() +
             "), no se ejecuta: " + (models / "x").string()},
        {"sh reading the saved script as its model", paths(audio_, "/bin/sh", script_path),
         "model_path " + refuse_pass + script_path},
        {"a saved file as the audio", paths(saved_audio, own, model_),
         "audio " + refuse_pass + saved_audio},
        {"a folder as the program", paths(audio_, (dir_ / "own").string(), model_),
         "whisper binary no es un programa ejecutable: " + (dir_ / "own").string()},
        {"a file that is not executable", paths(audio_, script("plain", "exit 0\n", 0644), model_),
         "whisper binary no es un programa ejecutable: " + (dir_ / "plain").string()},
        // runs
        {"a recogniser in a folder of its own", paths(audio_, own, model_), ""},
        {"one unpacked into a folder under the downloads", paths(audio_, unpacked, model_), ""},
        {"a take and a model of the store", paths(take, own, store_model), ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Removes what an earlier row recorded; otherwise a stale args.txt could pass for a run of
        // this row.
        fs::remove(dir_ / "args.txt");
        const auto text = quedra::transcribe::transcribe_external(row.request, written);
        if (row.error.empty()) {
            ASSERT_TRUE(text) << text.error();
            EXPECT_EQ(*text, "texto");
            // whisper.cpp's vector starts -m, model, -f, audio, so index 3 holds the audio path.
            EXPECT_EQ(recorded().at(3), row.request.audio_path);
        } else {
            ASSERT_FALSE(text);
            EXPECT_EQ(text.error(), row.error);
            EXPECT_FALSE(fs::exists(dir_ / "args.txt"));
        }
    }
}

TEST_F(External, AnAudioPathThatBeginsWithADashIsNeverAnOption) {
    const std::string program = recorder("own/audio_a_texto", "x");
    const fs::path before = fs::current_path();
    // The relative name must lead to a real file, so the test moves into its folder. The working
    // directory belongs to the whole process, and it is put back before the ASSERT, which would
    // leave the test early on failure.
    fs::current_path(dir_);
    fs::copy_file(audio_, dir_ / "-h.wav");
    const auto text = quedra::transcribe::transcribe_external(paths("-h.wav", program, ""));
    fs::current_path(before);
    ASSERT_TRUE(text) << text.error();
    // The `./` in front keeps the same file but no longer looks like an option to the program that
    // receives it.
    EXPECT_EQ(recorded(), (Args{"--stdout", "./-h.wav"}));
}

TEST_F(External, BareProgramNameMeansTheFileHereNotOneOnPath) {
    // `true` is also a standard command that prints nothing, so the text below can only come from
    // the script in the test's folder.
    recorder("true", "from the file here");
    const fs::path before = fs::current_path();
    fs::current_path(dir_);
    const auto text = quedra::transcribe::transcribe_external(paths(audio_, "true", model_));
    fs::current_path(before);
    ASSERT_TRUE(text) << text.error();
    EXPECT_EQ(*text, "from the file here");
}

// whisper.cpp's own command-line program on the fixture model, which says
// " hola Quedra" when given the six-token prompt "Quedra".
TEST_F(External, RealWhisperCliThroughTheCommandTable) {
    // Goes through the same table and pool options as the application's commands, so the JSON
    // argument names are tested along with the recognition.
    quedra::sys::WorkerPool pool(quedra::app::command_pool_options);
    std::promise<quedra::app::Answer> answer;
    quedra::app::dispatch(quedra::app::command_table(), pool, {}, "transcribe",
                          {{"audioPath", audio_},
                           {"whisperBin", QUEDRA_WHISPER_CLI},
                           {"modelPath", hola_mundo},
                           {"language", "es"},
                           {"initialPrompt", "Quedra"}},
                          [&](quedra::app::Answer a) { answer.set_value(std::move(a)); });
    // Blocks until the callback has delivered the answer. The callback refers to the local
    // promise, so the test must not return before that.
    const auto result = answer.get_future().get();
    ASSERT_TRUE(result.ok) << result.error_text();
    // The model's text begins with a space, and the answer must come without it.
    EXPECT_EQ(result.value, "hola Quedra");
}
