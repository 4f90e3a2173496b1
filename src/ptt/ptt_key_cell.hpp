#pragma once

#include <cstdint>
#include <mutex>
#include <shared_mutex>

namespace quedra::ptt {

// The push-to-talk key as a Linux input key code. Written only by
// update_ptt_key, read by every listener thread at every key event.
class PttKeyCell {
  public:
    explicit PttKeyCell(std::uint16_t code = 97) : code_(code) {}  // 97: KEY_RIGHTCTRL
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
