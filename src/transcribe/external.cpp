/*
 * Runs a recogniser program on a recorded file and gives back its text as one line.
 * transcribe_external checks the paths, answers silence without starting anything, then picks one
 * of two argument builders by the program's file name. Each value is its own list element, so a
 * prompt with spaces or quotes is not quoted here. Failures come back as error texts.
 */
#include "transcribe/external.hpp"

#include <filesystem>

#include "sys/process.hpp"
#include "sys/text.hpp"
#include "whisper/level.hpp"

namespace quedra::transcribe {

namespace fs = std::filesystem;

namespace {

// A path that cannot be examined counts as absent, since the error is dropped; a directory counts
// as existing.
bool names_existing_file(const std::string& path) {
    std::error_code error;
    return fs::exists(path, error);
}

bool is_blank(const std::string& text) {
    return sys::trim(text).empty();
}

}  // namespace

bool is_audio_a_texto(const std::string& program_path) {
    const std::string name = fs::path(program_path).filename().string();
    return sys::is_valid_utf8(name) && name == "audio_a_texto";
}

std::vector<std::string> whisper_cpp_arguments(const ExternalRequest& r) {
    // An absent and an empty language both become `auto`.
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
    // True only for an explicit false: an absent optional does not equal false, while `!r.vad`
    // would hold for it and switch the option off unasked.
    if (r.vad == false) args.push_back("--no-vad");
    if (r.task && !r.task->empty() && *r.task != "transcribe") {
        args.insert(args.end(), {"--task", *r.task});
    }
    // An absent prompt passes no option; a blank one, such as two spaces, passes --no-prompt;
    // other text goes untrimmed.
    if (r.initial_prompt) {
        if (is_blank(*r.initial_prompt)) {
            args.push_back("--no-prompt");
        } else {
            args.insert(args.end(), {"--initial-prompt", *r.initial_prompt});
        }
    }
    args.push_back(r.audio_path);
    return args;
}

Result<std::string> transcribe_external(const ExternalRequest& r) {
    using R = Result<std::string>;
    if (is_blank(r.program_path)) {
        return R::failure("Configura la ruta del binario whisper en Configuración");
    }
    if (!names_existing_file(r.program_path)) {
        return R::failure("whisper binary no existe: " + r.program_path);
    }
    if (!names_existing_file(r.audio_path)) return R::failure("audio no existe: " + r.audio_path);
    // Silence and low noise give no text, as with the built-in recogniser. A
    // file the reader cannot take (another format) goes to the program as it is.
    if (auto heard = whisper::take_is_heard(r.audio_path); heard && !*heard) return std::string();

    const bool own_options = is_audio_a_texto(r.program_path);
    // model_path matters only to whisper.cpp programs, so an audio_a_texto program runs even with
    // it empty.
    if (!own_options && (is_blank(r.model_path) || !names_existing_file(r.model_path))) {
        return R::failure("Para whisper.cpp configura model_path. ='" + r.model_path + "'");
    }

    // The program at exactly this path: a bare file name would otherwise be
    // looked up on PATH and could start a different program.
    std::vector<std::string> argv{
        r.program_path.find('/') == std::string::npos ? "./" + r.program_path : r.program_path};
    const auto args = own_options ? audio_a_texto_arguments(r) : whisper_cpp_arguments(r);
    argv.insert(argv.end(), args.begin(), args.end());

    sys::RunOptions options;
    options.spawn.input = sys::Input::empty;
    options.spawn.output = sys::Output::capture;
    // Captured so that a failing program's own message can go into the error text below.
    options.spawn.error = sys::Output::capture;
    const auto ran = sys::run(argv, options);
    // Here sys::run itself failed; the next test is for a program that ran and ended without
    // success.
    if (!ran) return R::failure((own_options ? "audio_a_texto: " : "whisper: ") + ran.error());
    if (!ran->status.success()) {
        return R::failure("whisper fallo (" + sys::exit_text(ran->status) +
                          "): " + std::string(sys::trim(sys::utf8_lossy(ran->error))));
    }
    return sys::fold_lines(sys::utf8_lossy(ran->output));
}

}  // namespace quedra::transcribe
