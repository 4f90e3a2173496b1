#pragma once

// Converts a Whisper model in the Hugging Face layout (a folder with
// config.json, vocab.json and model.safetensors, as openai/whisper-* publish
// it) into whisper.cpp's model file: the hyperparameters, the log-mel filter
// bank, the text tokens and every tensor under whisper.cpp's name, matrices
// in half precision and the rest in single precision, as whisper.cpp's own
// converters write them. Nothing is written unless the whole layout checks
// out: every tensor the configuration implies must be present with its
// shape, and the vocabulary must fit the configured size.

#include <filesystem>

#include "ggml_file.hpp"

namespace quedra::convert {

// Writes out from the folder `model_dir`; out is written under a temporary
// name and renamed once complete, so a failed run leaves no file behind.
Result<Converted> convert_hf_whisper(const std::filesystem::path& model_dir,
                                     const std::filesystem::path& out,
                                     Precision precision = Precision::f16);

}  // namespace quedra::convert
