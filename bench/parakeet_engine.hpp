#pragma once

// Parakeet as the benchmarks call it: the app's engine (engine/engine.hpp)
// loaded once with one recognition state kept, each take recognised whole
// with the given threads and answered on one line, as the app answers it.

#include <memory>
#include <span>
#include <string>

#include "engine/engine.hpp"
#include "sys/result.hpp"

namespace quedra::bench {

struct ParakeetModel {
    std::unique_ptr<engine::Model> model;
    std::unique_ptr<engine::State> state;
};

Result<ParakeetModel> load_parakeet(const std::string& path);

Result<std::string> recognise_parakeet(ParakeetModel& model, std::span<const float> samples,
                                       int threads);

}  // namespace quedra::bench
