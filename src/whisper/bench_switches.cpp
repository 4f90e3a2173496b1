/*
 * Reads three environment variables that alter or record recognition for benchmarks, each fetched
 * once on first use, so later changes to the environment are not noticed.
 */
#include "whisper/bench_switches.hpp"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "sys/text.hpp"
#include "whisper/transcribe_file.hpp"

namespace quedra::whisper {

bool without_speedup(std::string_view speedup) {
    static const std::string turned_off = [] {
        const char* value = std::getenv("QUEDRA_RECOGNITION_WITHOUT");
        return value ? std::string(value) : std::string();
    }();
    std::string_view rest = turned_off;
    while (!rest.empty()) {
        const auto comma = rest.find(',');
        // For "flash, live" the pieces are "flash" and " live"; trimming lets the second match
        // "live".
        if (sys::trim(rest.substr(0, comma)) == speedup) return true;
        // Without this exit, npos + 1 wraps to 0 and the loop never ends.
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    return false;
}

int kept_words_in_prompt(int words) {
    static const char* value = std::getenv("QUEDRA_RECOGNITION_KEPT_WORDS");
    if (!value || !*value) return words;
    // Tested before atoi, which would turn "all", like other non-numeric text, into 0.
    if (std::string_view(value) == "all") return -1;
    return std::atoi(value);
}

void trace_recognition(double seconds, int audio_ctx, const DecodeTrace& trace, bool again,
                       double milliseconds) {
    static const char* path = std::getenv("QUEDRA_RECOGNITION_TRACE");
    if (!path || !*path) return;
    static std::mutex mutex;
    // Threads take turns; a failed open just drops the line.
    std::lock_guard lock(mutex);
    if (FILE* file = std::fopen(path, "a")) {
        std::fprintf(file, "audio %.2f s window %d passes %d again %d time %.0f ms\n", seconds,
                     audio_ctx, trace.passes, again ? 1 : 0, milliseconds);
        std::fclose(file);
    }
}

}  // namespace quedra::whisper
