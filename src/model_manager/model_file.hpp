#pragma once

// Our own reader of whisper.cpp model files, run before whisper.cpp sees a
// file. whisper.cpp trusts every field it reads: an unknown weight type ends
// the process (a GGML_ASSERT), a tensor with more than four dimensions writes
// past an array, a huge length allocates gigabytes, and a file cut short
// loads as far as it goes. This reader walks the file exactly as
// whisper_model_load does (magic, eleven hyper-parameters, mel filters,
// vocabulary, then tensors until the end of the file), skipping the weights
// themselves, and accepts only files that whisper.cpp will load whole: the
// hyper-parameters of a Whisper model, every tensor it expects once, with
// its shape and type, and nothing after the last one. The weights' values
// are not checked (a flipped bit passes here; the catalogue's hash finds it).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "sys/result.hpp"

namespace quedra::model_manager {

// The eleven numbers after the magic, in the file's order.
struct ModelHeader {
    std::int32_t n_vocab = 0;
    std::int32_t n_audio_ctx = 0;
    std::int32_t n_audio_state = 0;
    std::int32_t n_audio_head = 0;
    std::int32_t n_audio_layer = 0;
    std::int32_t n_text_ctx = 0;
    std::int32_t n_text_state = 0;
    std::int32_t n_text_head = 0;
    std::int32_t n_text_layer = 0;
    std::int32_t n_mels = 0;
    std::int32_t ftype = 0;
};

// What the reader found in a file it accepts.
struct ModelLayout {
    ModelHeader header;
    int weight_type = 0;          // the ggml type of the weight matrices
    std::int32_t vocabulary = 0;  // tokens stored in the file
    int tensors = 0;
    std::uint64_t size = 0;  // the file's length, which the tensors end at
};

// Reads the file's structure (a few hundred small reads; the weights are
// skipped). Fails with the reason in Spanish, without the path.
Result<ModelLayout> read_model_file(const std::filesystem::path& path);

// The same for a load: fails with "modelo no válido {path}: {reason}".
Status check_model_file(const std::filesystem::path& path);

// The ggml tensor types as the ggml that whisper.cpp is built with knows
// them (its type_traits): elements per block and bytes per block. Types
// ggml removed have no entry.
struct GgmlType {
    std::string_view name;
    int block;
    int bytes;
};
inline constexpr int ggml_type_count = 42;
std::optional<GgmlType> ggml_type_info(int type);

}  // namespace quedra::model_manager
