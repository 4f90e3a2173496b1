#pragma once

// The command transcribe: recognition by a program the user installed, either
// whisper.cpp's command-line program or a program named exactly
// "audio_a_texto", which takes its own long options.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "sys/result.hpp"

namespace quedra::transcribe {

struct ExternalRequest {
    std::string audio_path;
    std::string program_path;
    std::string model_path;  // whisper.cpp programs only
    std::optional<std::string> language;
    std::optional<std::string> model;  // "audio_a_texto" only
    std::optional<bool> vad;           // "audio_a_texto" only; absent counts as on
    std::optional<std::string> task;
    std::optional<std::string> initial_prompt;
};

// Whether the program is called with the "audio_a_texto" options: its file
// name is exactly that (valid UTF-8, same case, no extension).
bool is_audio_a_texto(const std::string& program_path);

// The arguments after the program name. Values go as they came; trimming only
// decides whether a prompt counts as empty.
std::vector<std::string> whisper_cpp_arguments(const ExternalRequest& request);
std::vector<std::string> audio_a_texto_arguments(const ExternalRequest& request);

// A folder this application writes into. The page reaches commands that
// write files (file.save_text) and this one, which starts a program: no
// program is run from such a folder, and no file the page could have put
// there goes to the program either, since an interpreter given as the
// program runs what it is handed (sh takes the model path as its script).
struct WrittenFolder {
    std::filesystem::path path;
    // False: only the files directly in it count (the downloads folder:
    // file.save_text makes no folders there, and a recogniser unpacked into
    // a folder of its own under it is the user's).
    bool whole_tree = true;
    // Whether its files may go to the program as the model or the audio: it
    // holds only what the app itself made of them (the model store, the takes).
    bool holds_inputs = false;
};

// Whether `path` lies in one of `folders`, by canonical paths (links and
// ".." do not get around it; a folder not made yet still counts): the
// innermost such folder, or nothing.
std::optional<WrittenFolder> written_folder_of(const std::filesystem::path& path,
                                               const std::vector<WrittenFolder>& folders);

// Checks the paths, runs the program (no time limit) and answers its standard
// output folded onto one line, or an error text. Beyond the checks of a
// missing program, audio or model, the program must be an executable regular
// file outside every folder in `written` ("whisper binary no es un programa
// ejecutable: {path}", "whisper binary en una carpeta donde escribe la
// propia aplicación ({folder}), no se ejecuta: {path}"), and the audio and
// the model may lie only in those folders that hold inputs ("audio en una
// carpeta …, no se pasa al reconocedor: {path}", the same for "model_path").
Result<std::string> transcribe_external(const ExternalRequest& request,
                                        const std::vector<WrittenFolder>& written = {});

}  // namespace quedra::transcribe
