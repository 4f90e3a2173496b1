#pragma once

// Our own reader of whisper.cpp model files (Whisper's, and the parakeet
// library's for Parakeet TDT), run before whisper.cpp sees a file. whisper.cpp trusts every field
// it reads: an unknown weight type ends the process (a GGML_ASSERT), a tensor with more than four
// dimensions writes past an array, a huge length allocates gigabytes, and a file cut short loads as
// far as it goes. This reader walks the file exactly as whisper_model_load does (magic, eleven
// hyper-parameters, mel filters, vocabulary, then tensors until the end of the file), skipping the
// weights themselves, and accepts only files that whisper.cpp will load whole: the hyper-parameters
// of a Whisper model, every tensor it expects once, with its shape and type, and nothing after the
// last one. The weights' values are not checked (a flipped bit passes here; the catalogue's hash
// finds it). The parakeet library trusts its files in the same ways (and loads a file without
// tensors as an empty model); its files are walked as parakeet_model_load reads them: magic,
// fifteen hyper-parameters, mel filters, window, TDT durations, vocabulary, tensors.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "model_manager/model_manager.hpp"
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

// The fifteen numbers after the magic of a Parakeet TDT file.
struct ParakeetHeader {
    std::int32_t n_vocab = 0;
    std::int32_t n_audio_ctx = 0;
    std::int32_t n_audio_state = 0;
    std::int32_t n_audio_head = 0;
    std::int32_t n_audio_layer = 0;
    std::int32_t n_mels = 0;
    std::int32_t ftype = 0;
    std::int32_t n_fft = 0;
    std::int32_t subsampling_factor = 0;
    std::int32_t n_subsampling_channels = 0;
    std::int32_t n_conv_kernel = 0;
    std::int32_t n_pred_dim = 0;
    std::int32_t n_pred_layers = 0;
    std::int32_t n_tdt_durations = 0;
    std::int32_t n_max_tokens = 0;
};

// What the reader found in a file it accepts.
struct ModelLayout {
    Engine engine = Engine::whisper;
    ModelHeader header;           // a Whisper file's
    ParakeetHeader parakeet;      // a Parakeet file's
    int weight_type = 0;          // the ggml type of the weight matrices
    std::int32_t vocabulary = 0;  // tokens stored in the file
    int tensors = 0;
    std::uint64_t size = 0;  // the file's length, which the tensors end at
};

// Reads the structure of a file of `engine` (a few hundred small reads; the
// weights are skipped). Fails with the reason in Spanish, without the path.
Result<ModelLayout> read_model_file(const std::filesystem::path& path,
                                    Engine engine = Engine::whisper);

// The same for a load: fails with "modelo no válido {path}: {reason}"; for
// a file whose header is the other engine's, the reason says so ("es un
// modelo de Whisper, no de Parakeet").
Status check_model_file(const std::filesystem::path& path, Engine engine = Engine::whisper);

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
