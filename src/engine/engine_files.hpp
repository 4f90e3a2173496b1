#pragma once

// Each engine's loader, one per file; load() picks one.

#include <memory>
#include <string>

#include "engine/engine.hpp"

namespace quedra::engine {

Result<std::unique_ptr<Model>> load_whisper(const std::string& path);
Result<std::unique_ptr<Model>> load_parakeet(const std::string& path);

}  // namespace quedra::engine
