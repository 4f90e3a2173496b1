#pragma once

// Converts a Parakeet TDT model in the Hugging Face transformers layout (a
// folder with config.json, processor_config.json, tokenizer.json and
// model.safetensors, as nvidia/parakeet-tdt-0.6b-v3 publishes it) into the
// model file whisper.cpp's parakeet library loads, as that library's own
// converter writes it from NeMo's archive: the hyperparameters, the
// preprocessor's mel filter bank and window (computed here as NeMo's
// preprocessor does, since this layout does not carry them), the durations
// of the token-and-duration transducer, the SentencePiece vocabulary and
// every tensor under NeMo's name, matrices in half precision and the rest in
// single precision. The prediction network's LSTM gates are reordered from
// PyTorch's (input, forget, cell, output) to (input, forget, output, cell)
// and its two biases summed, as the library expects. Nothing is written
// unless the whole layout checks out.

#include <filesystem>

#include "ggml_file.hpp"

namespace quedra::convert {

// Writes out from the folder `model_dir`; out is written under a temporary
// name and renamed once complete, so a failed run leaves no file behind.
Result<Converted> convert_hf_parakeet(const std::filesystem::path& model_dir,
                                      const std::filesystem::path& out,
                                      Precision precision = Precision::f16);

}  // namespace quedra::convert
