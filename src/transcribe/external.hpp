#pragma once

// The command transcribe: recognition by a program the user installed, either
// whisper.cpp's command-line program or a program named exactly
// "audio_a_texto", which takes its own long options.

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

// Checks the paths, runs the program (no time limit) and answers its standard
// output folded onto one line, or an error text.
Result<std::string> transcribe_external(const ExternalRequest& request);

}  // namespace quedra::transcribe
