/*
 * Copies an environment value out of getenv's storage, but only after its bytes pass the UTF-8
 * check.
 */
#include "sys/env.hpp"

#include <cstdlib>

#include "sys/text.hpp"

namespace quedra::sys {

std::optional<std::string> env_text(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || !is_valid_utf8(value)) return std::nullopt;
    return std::string(value);
}

}  // namespace quedra::sys
