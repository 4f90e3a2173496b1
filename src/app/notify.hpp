#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace quedra::app {

// Shows a short desktop notification through notify-send (expiry 2000 ms
// when not given; transient, so the desktop keeps no history of it) and
// waits for notify-send to end. Its outcome is ignored: a missing or
// failing notify-send shows nothing and is not an error.
void notify(const std::string& title, const std::string& body,
            std::optional<std::uint32_t> expire_ms);

}  // namespace quedra::app
