/*
 * Picks the engine's own loader by its enum value and passes on that loader's result; a value
 * without a case becomes a failure.
 */
#include "engine/engine.hpp"

#include "engine/engine_files.hpp"

namespace quedra::engine {

Result<std::unique_ptr<Model>> load(const std::string& path, Engine engine) {
    switch (engine) {
        case Engine::whisper:
            return load_whisper(path);
        case Engine::parakeet:
            return load_parakeet(path);
    }
    return Result<std::unique_ptr<Model>>::failure("unknown engine for " + path);
}

}  // namespace quedra::engine
