#pragma once

// The model files the build generates for the tests (tests/fixtures), for
// the suites compiled with QUEDRA_FIXTURE_DIR.

#include <string>

namespace quedra::fixtures {

inline const std::string hola_mundo = QUEDRA_FIXTURE_DIR "/ggml-tiny-hola-mundo.bin";
inline const std::string three_segments = QUEDRA_FIXTURE_DIR "/ggml-tiny-three-segments.bin";
inline const std::string silent = QUEDRA_FIXTURE_DIR "/ggml-tiny-silent.bin";
// Parakeet models (parakeet_model.hpp) saying "hola mundo", nothing, and the
// dictation sentence.
inline const std::string parakeet_hola_mundo = QUEDRA_FIXTURE_DIR "/ggml-parakeet-hola-mundo.bin";
inline const std::string parakeet_silent = QUEDRA_FIXTURE_DIR "/ggml-parakeet-silent.bin";
inline const std::string parakeet_dictado = QUEDRA_FIXTURE_DIR "/ggml-parakeet-dictado.bin";

}  // namespace quedra::fixtures
