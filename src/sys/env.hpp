#pragma once

#include <optional>
#include <string>

namespace quedra::sys {

// The environment variable's value when it is set and valid UTF-8; nothing
// when it is unset or not valid UTF-8. Read afresh at every call.
std::optional<std::string> env_text(const char* name);

}  // namespace quedra::sys
