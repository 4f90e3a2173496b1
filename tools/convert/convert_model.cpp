// quedra-convert-model HF_DIR OUT: writes a whisper.cpp model file from a
// Whisper model in the Hugging Face layout (see hf_whisper.hpp).
#include <cstdio>

#include "hf_whisper.hpp"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s HF_MODEL_DIR OUT.bin\n", argv[0]);
        return 2;
    }
    const auto converted = quedra::convert::convert_hf_whisper(argv[1], argv[2]);
    if (!converted) {
        std::fprintf(stderr, "%s: %s\n", argv[0], converted.error().c_str());
        return 1;
    }
    std::printf("%s: %d tensors, %d text tokens of %d, %d mel bands\n", argv[2], converted->tensors,
                converted->text_tokens, converted->vocab_size, converted->mel_bands);
    return 0;
}
