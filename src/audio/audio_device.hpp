#pragma once

#include <optional>
#include <string>

namespace quedra::audio {

// The capture device: TARVO_AUDIO_DEVICE verbatim when set (also when empty;
// it wins over the window's choice), else `chosen` when given and not empty,
// else the system's default capture device "default" (which reaches PipeWire
// or PulseAudio where they run). The variable is read at every call; one that
// is not valid UTF-8 counts as unset.
std::string audio_device(const std::optional<std::string>& chosen = std::nullopt);

}  // namespace quedra::audio
