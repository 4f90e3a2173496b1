/*
 * Runs an installed recogniser program on an audio file and turns its standard output into one
 * line of text. transcribe_external checks program, audio and model in that order, picks one of
 * two argument lists by the program's file name, and only then starts the process. The folder
 * rules go through written_folder_of, which compares resolved paths and lets the deepest matching
 * folder decide. Nothing is kept between calls, and refusals come back as error texts.
 */
#include "transcribe/external.hpp"

#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "sys/process.hpp"
#include "sys/text.hpp"
#include "whisper/level.hpp"

namespace quedra::transcribe {

namespace fs = std::filesystem;

namespace {

// The error_code form keeps a path that cannot be examined from throwing; it then counts as not
// existing.
bool names_existing_file(const std::string& path) {
    std::error_code error;
    return fs::exists(path, error);
}

bool is_blank(const std::string& text) {
    return sys::trim(text).empty();
}

// The path with every link and dot segment resolved as far as it exists.
fs::path resolved(const fs::path& path) {
    std::error_code error;
    // weakly_canonical follows links in the part that exists and normalises the rest as text, so a
    // folder not made yet can still be compared.
    fs::path out = fs::weakly_canonical(fs::absolute(path, error), error);
    // The fallback only folds dot segments as text; links stay unresolved in it.
    if (error) out = fs::absolute(path).lexically_normal();
    return out.has_filename() ? out : out.parent_path();  // "/a/b/" -> "/a/b"
}

// How many components `folder` has when `path` lies inside it, else 0.
std::size_t depth_inside(const fs::path& path, const fs::path& folder, bool whole_tree) {
    // Whole components are compared, not characters, so "/a/bc" is not inside "/a/b". For
    // "/a/b/c.wav" and "/a/b", the parts "/", "a" and "b" match, f reaches its end and p stops at
    // "c.wav".
    const auto [p, f] = std::mismatch(path.begin(), path.end(), folder.begin(), folder.end());
    // Either a component of the folder found no match, or the path is the folder itself, which
    // does not count as inside.
    if (f != folder.end() || p == path.end()) return 0;
    // Without whole_tree the unmatched rest must be a single component: "/a/b/c.wav" counts for
    // "/a/b", "/a/b/x/c.wav" does not.
    if (!whole_tree && std::next(p) != path.end()) return 0;
    // The root counts as a component, so "/a/b" gives 3 and a match never gives the 0 that means
    // outside.
    return static_cast<std::size_t>(std::distance(folder.begin(), folder.end()));
}

bool is_executable_file(const fs::path& path) {
    std::error_code error;
    // The regular file test is needed besides X_OK, because folders usually carry the execute
    // permission too.
    return fs::is_regular_file(path, error) && ::access(path.c_str(), X_OK) == 0;
}

std::string in_written_folder(const std::string& what, const WrittenFolder& folder,
                              const std::string& path, const char* consequence) {
    return what + " en una carpeta donde escribe la propia aplicación (" + folder.path.string() +
           "), " + consequence + ": " + path;
}

}  // namespace

std::optional<WrittenFolder> written_folder_of(const fs::path& path,
                                               const std::vector<WrittenFolder>& folders) {
    const fs::path file = resolved(path);
    std::optional<WrittenFolder> innermost;
    std::size_t deepest = 0;
    for (const WrittenFolder& folder : folders) {
        if (folder.path.empty()) continue;
        const std::size_t depth = depth_inside(file, resolved(folder.path), folder.whole_tree);
        // With "/a" (depth 2) and "/a/b" (depth 3) both matching, "/a/b" wins and its holds_inputs
        // applies. Of two entries with equal depth the first one listed stays.
        if (depth > deepest) {
            deepest = depth;
            innermost = folder;
        }
    }
    return innermost;
}

bool is_audio_a_texto(const std::string& program_path) {
    // The name is taken from the path as given: a link is judged by its own name, not by that of
    // its target.
    const std::string name = fs::path(program_path).filename().string();
    return sys::is_valid_utf8(name) && name == "audio_a_texto";
}

std::vector<std::string> whisper_cpp_arguments(const ExternalRequest& r) {
    // An absent or empty language becomes "auto", so -l always has a value after it.
    const std::string language = r.language && !r.language->empty() ? *r.language : "auto";
    std::vector<std::string> args{"-m",     r.model_path, "-f",  r.audio_path, "-l",
                                  language, "-otxt",      "-of", "-",          "--no-prints"};
    if (r.task == "translate") args.push_back("--translate");
    if (r.initial_prompt && !is_blank(*r.initial_prompt)) {
        args.push_back("--prompt");
        args.push_back(*r.initial_prompt);
    }
    return args;
}

std::vector<std::string> audio_a_texto_arguments(const ExternalRequest& r) {
    std::vector<std::string> args{"--stdout"};
    if (r.model && !r.model->empty()) args.insert(args.end(), {"--model", *r.model});
    if (r.language && !r.language->empty()) args.insert(args.end(), {"--language", *r.language});
    // True only when vad is present and false; an absent optional does not equal false, so no
    // option is added.
    if (r.vad == false) args.push_back("--no-vad");
    // The task "transcribe" is left out just like an absent or empty one; other values are passed
    // on as given.
    if (r.task && !r.task->empty() && *r.task != "transcribe") {
        args.insert(args.end(), {"--task", *r.task});
    }
    if (r.initial_prompt) {
        // Three cases: an absent prompt adds nothing, a blank one asks for no prompt explicitly,
        // and other text is passed untrimmed.
        if (is_blank(*r.initial_prompt)) {
            args.push_back("--no-prompt");
        } else {
            args.insert(args.end(), {"--initial-prompt", *r.initial_prompt});
        }
    }
    // The one value not behind an option: one that begins with a dash goes as
    // the same file, "./-x.wav", never as an option.
    args.push_back(r.audio_path.starts_with('-') ? "./" + r.audio_path : r.audio_path);
    return args;
}

Result<std::string> transcribe_external(const ExternalRequest& r,
                                        const std::vector<WrittenFolder>& written) {
    using R = Result<std::string>;
    if (is_blank(r.program_path)) {
        return R::failure("Configura la ruta del binario whisper en Configuración");
    }
    if (!names_existing_file(r.program_path)) {
        return R::failure("whisper binary no existe: " + r.program_path);
    }
    if (!is_executable_file(resolved(r.program_path))) {
        return R::failure("whisper binary no es un programa ejecutable: " + r.program_path);
    }
    if (auto folder = written_folder_of(r.program_path, written)) {
        return R::failure(
            in_written_folder("whisper binary", *folder, r.program_path, "no se ejecuta"));
    }
    // Only what the app made itself goes to the program from its folders.
    auto refused_input = [&](const char* what, const std::string& path) -> std::optional<R> {
        // An empty optional means the file may go to the program: it lies outside every listed
        // folder, or the innermost one holds inputs.
        auto folder = written_folder_of(path, written);
        if (!folder || folder->holds_inputs) return std::nullopt;
        return R::failure(in_written_folder(what, *folder, path, "no se pasa al reconocedor"));
    };
    if (!names_existing_file(r.audio_path)) return R::failure("audio no existe: " + r.audio_path);
    if (auto refused = refused_input("audio", r.audio_path)) return *refused;
    // Silence and low noise give no text, as with the built-in recogniser. A
    // file the reader cannot take (another format) goes to the program as it is.
    if (auto heard = whisper::take_is_heard(r.audio_path); heard && !*heard) return std::string();

    const bool own_options = is_audio_a_texto(r.program_path);
    // Only whisper.cpp programs need a model file. This check follows the silence test, so a
    // silent take gives empty text even when no model is configured.
    if (!own_options && (is_blank(r.model_path) || !names_existing_file(r.model_path))) {
        return R::failure("Para whisper.cpp configura model_path. ='" + r.model_path + "'");
    }
    if (!own_options) {
        if (auto refused = refused_input("model_path", r.model_path)) return *refused;
    }

    // The program at exactly this path: a bare file name would otherwise be
    // looked up on PATH and could start a different program.
    std::vector<std::string> argv{
        r.program_path.find('/') == std::string::npos ? "./" + r.program_path : r.program_path};
    const auto args = own_options ? audio_a_texto_arguments(r) : whisper_cpp_arguments(r);
    argv.insert(argv.end(), args.begin(), args.end());

    sys::RunOptions options;
    options.spawn.input = sys::Input::empty;
    // The two streams are captured apart: standard output becomes the answer, while standard error
    // is used only in the failure text.
    options.spawn.output = sys::Output::capture;
    options.spawn.error = sys::Output::capture;
    const auto ran = sys::run(argv, options);
    // Here there is no exit status to report; a program that ran and ended badly is handled next.
    if (!ran) return R::failure((own_options ? "audio_a_texto: " : "whisper: ") + ran.error());
    if (!ran->status.success()) {
        return R::failure("whisper fallo (" + sys::exit_text(ran->status) +
                          "): " + std::string(sys::trim(sys::utf8_lossy(ran->error))));
    }
    // The bytes are made valid UTF-8 before folding. A successful run that printed nothing gives
    // an empty text, not a failure.
    return sys::fold_lines(sys::utf8_lossy(ran->output));
}

}  // namespace quedra::transcribe
