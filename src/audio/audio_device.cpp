#include "audio/audio_device.hpp"

#include "sys/env.hpp"

namespace quedra::audio {

std::string audio_device() {
    return sys::env_text("TARVO_AUDIO_DEVICE").value_or("plughw:0,7");
}

}  // namespace quedra::audio
