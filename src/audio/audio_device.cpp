#include "audio/audio_device.hpp"

#include "sys/env.hpp"

namespace quedra::audio {

namespace {
// A name from the product's earlier era, kept on purpose: users and scripts
// set it to choose the microphone.
constexpr const char* device_variable = "TARVO_AUDIO_DEVICE";
}  // namespace

std::string audio_device(const std::optional<std::string>& chosen) {
    if (auto forced = sys::env_text(device_variable)) return *forced;
    if (chosen && !chosen->empty()) return *chosen;
    return "default";
}

}  // namespace quedra::audio
