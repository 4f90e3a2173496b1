#pragma once

#include <string>

namespace quedra::audio {

// The capture device: TARVO_AUDIO_DEVICE verbatim (also when empty), or
// "plughw:0,7" when it is unset or not valid UTF-8. Read at every call.
std::string audio_device();

}  // namespace quedra::audio
