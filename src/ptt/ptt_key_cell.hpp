#pragma once

#include <cstdint>
#include <mutex>
#include <shared_mutex>

namespace quedra::ptt {

// The right Control key (KEY_RIGHTCTRL): the key at start and for any key
// name that is not offered.
inline constexpr std::uint16_t default_key_code = 97;

// The push-to-talk key as a Linux input key code. Written only by
// update_ptt_key, read by every listener thread at every key event.
class PttKeyCell {
  public:
    explicit PttKeyCell(std::uint16_t code = default_key_code) : code_(code) {}
    std::uint16_t get() const {
        std::shared_lock lock(mutex_);
        return code_;
    }
    void set(std::uint16_t code) {
        std::unique_lock lock(mutex_);
        code_ = code;
    }

  private:
    mutable std::shared_mutex mutex_;
    std::uint16_t code_;
};

}  // namespace quedra::ptt
