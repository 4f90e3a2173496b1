#pragma once

// The model files the build generates for the tests (tests/fixtures), for
// the suites compiled with QUEDRA_FIXTURE_DIR.

#include <string>

namespace quedra::fixtures {

inline const std::string hola_mundo = QUEDRA_FIXTURE_DIR "/ggml-tiny-hola-mundo.bin";
inline const std::string three_segments = QUEDRA_FIXTURE_DIR "/ggml-tiny-three-segments.bin";
inline const std::string silent = QUEDRA_FIXTURE_DIR "/ggml-tiny-silent.bin";

}  // namespace quedra::fixtures
