// quedra-convert-model HF_DIR OUT: writes a whisper.cpp model file from a
// model in the Hugging Face layout: a Whisper model (see hf_whisper.hpp) or
// a Parakeet TDT model (see hf_parakeet.hpp), told apart by the model type
// in its config.json.
#include <cstdio>
#include <filesystem>

#include "hf_parakeet.hpp"
#include "hf_whisper.hpp"

int main(int argc, char** argv) {
    namespace convert = quedra::convert;
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s HF_MODEL_DIR OUT.bin\n", argv[0]);
        return 2;
    }
    const std::filesystem::path dir = argv[1];
    const auto config = convert::read_json(dir / "config.json");
    const bool parakeet =
        config && config->is_object() && config->value("model_type", "") == "parakeet_tdt";
    const auto converted = parakeet ? convert::convert_hf_parakeet(dir, argv[2])
                                    : convert::convert_hf_whisper(dir, argv[2]);
    if (!converted) {
        std::fprintf(stderr, "%s: %s\n", argv[0], converted.error().c_str());
        return 1;
    }
    std::printf("%s: %s, %d tensors, %d text tokens of %d, %d mel bands\n", argv[2],
                parakeet ? "Parakeet TDT" : "Whisper", converted->tensors, converted->text_tokens,
                converted->vocab_size, converted->mel_bands);
    return 0;
}
