// quedra-text-errors REFERENCE HYPOTHESIS: prints the word and the character
// error rate of the hypothesis, in percent ("wer 12.5 cer 3.1"), for the
// tests that drive the app from outside it.
#include <cstdio>

#include "text_errors.hpp"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s REFERENCE HYPOTHESIS\n", argv[0]);
        return 2;
    }
    std::printf("wer %.1f cer %.1f\n", quedra::accuracy::word_errors(argv[1], argv[2]).percent(),
                quedra::accuracy::char_errors(argv[1], argv[2]).percent());
    return 0;
}
