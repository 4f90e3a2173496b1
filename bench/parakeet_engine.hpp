#pragma once

// whisper.cpp's `parakeet` library as the benchmarks call it: a model file
// loaded once with one recognition state kept, each take recognised whole
// (parakeet_full_with_state, which reads a take longer than the encoder's
// window in one dynamic pass) with greedy decoding.

#include <parakeet.h>

#include <memory>
#include <span>
#include <string>

#include "sys/result.hpp"

namespace quedra::bench {

struct ParakeetFree {
    void operator()(parakeet_context* ctx) const { parakeet_free(ctx); }
    void operator()(parakeet_state* state) const { parakeet_free_state(state); }
};
using ParakeetContext = std::unique_ptr<parakeet_context, ParakeetFree>;
using ParakeetState = std::unique_ptr<parakeet_state, ParakeetFree>;

struct ParakeetModel {
    ParakeetContext ctx;
    ParakeetState state;
};

// Loads `path` on the CPU (after the app's choice of CPU module) and makes
// its state. The library's own log is kept to warnings and errors.
Result<ParakeetModel> load_parakeet(const std::string& path);

// The take's text: the segments joined with one space and folded onto one
// line, as the app answers a take.
Result<std::string> recognise_parakeet(ParakeetModel& model, std::span<const float> samples,
                                       int threads);

}  // namespace quedra::bench
