#pragma once

// In-process recognition of one recording with whisper.cpp.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <whisper.h>

#include "sys/result.hpp"

namespace quedra::whisper {

// Additions to the fixed recognition settings; the defaults change nothing.
struct Extras {
    std::string initial_prompt;  // used when not empty after trimming
    bool translate = false;      // into English
    int threads = 0;             // recognition threads; 0 keeps the library's default
};

// The language code for whisper.cpp: the given one trimmed, or "auto" (detect
// it from the audio) when absent, empty or "auto".
std::string recognition_language(const std::optional<std::string>& language);

// The recognition settings: whisper.cpp's greedy defaults, best-of 1, no
// printing, no single segment, the language trimmed ("" and "auto" detect it
// from the audio). `language` and `prompt` must outlive the returned value.
whisper_full_params recognition_params(const std::string& language, const std::string& prompt,
                                       bool translate);

// The model loading settings: CPU only, no flash attention, GPU device 0, no
// DTW token timestamps.
whisper_context_params model_params();

// Hands the freed memory back to the system as well: after a few large frees
// glibc's malloc raises its mmap threshold and keeps the next model's or
// state's buffers in its heaps, which a free then leaves resident.
void return_freed_memory();

struct ContextFree {
    void operator()(whisper_context* ctx) const {
        whisper_free(ctx);
        return_freed_memory();
    }
};
using Context = std::unique_ptr<whisper_context, ContextFree>;

// Loads the model file with model_params(). Fails with "failed to load model
// {path}: Failed to create a new whisper context.".
Result<Context> load_model(const std::string& model_path);

// Recognises the samples (mono 16 kHz floats) on a recognition state of its
// own, created on `ctx` and freed before it returns, so several calls may
// share one context at the same time. Answers as transcribe_file.
Result<std::string> recognise(whisper_context* ctx, const std::vector<float>& samples,
                              const std::optional<std::string>& language,
                              const Extras& extras = {});

// Loads the model, reads the WAV file, recognises, and returns the segments'
// texts, each trimmed and joined with one space, the whole trimmed. The model
// and the recognition state are freed on every path. Synchronous and slow:
// run it on a worker for blocking work. Error texts are English and listed
// in transcribe_file.cpp.
Result<std::string> transcribe_file(const std::string& model_path, const std::string& audio_path,
                                    const std::optional<std::string>& language,
                                    const Extras& extras = {});

// whisper.cpp's descriptions of its failures.
std::string describe_whisper_error(int code);

}  // namespace quedra::whisper
