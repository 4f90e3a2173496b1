// quedra-convert-model [--f32] HF_DIR OUT: writes a whisper.cpp model file
// from a model in the Hugging Face layout: a Whisper model (see
// hf_whisper.hpp) or a Parakeet TDT model (see hf_parakeet.hpp), told apart
// by the model type in its config.json. Matrices are written in half
// precision, or with --f32 in single precision.
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "hf_parakeet.hpp"
#include "hf_whisper.hpp"

int main(int argc, char** argv) {
    namespace convert = quedra::convert;
    const bool f32 = argc == 4 && std::strcmp(argv[1], "--f32") == 0;
    if (argc != 3 && !f32) {
        std::fprintf(stderr, "usage: %s [--f32] HF_MODEL_DIR OUT.bin\n", argv[0]);
        return 2;
    }
    const char* const* args = argv + (f32 ? 2 : 1);
    const std::filesystem::path dir = args[0];
    const auto precision = f32 ? convert::Precision::f32 : convert::Precision::f16;
    const auto config = convert::read_json(dir / "config.json");
    const bool parakeet =
        config && config->is_object() && config->value("model_type", "") == "parakeet_tdt";
    const auto converted = parakeet ? convert::convert_hf_parakeet(dir, args[1], precision)
                                    : convert::convert_hf_whisper(dir, args[1], precision);
    if (!converted) {
        std::fprintf(stderr, "%s: %s\n", argv[0], converted.error().c_str());
        return 1;
    }
    std::printf("%s: %s, %s, %d tensors, %d text tokens of %d, %d mel bands\n", args[1],
                parakeet ? "Parakeet TDT" : "Whisper", f32 ? "f32" : "f16", converted->tensors,
                converted->text_tokens, converted->vocab_size, converted->mel_bands);
    return 0;
}
