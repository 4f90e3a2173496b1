#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <shared_mutex>

namespace quedra::ptt {

// The right Control key (KEY_RIGHTCTRL): the key at start and for any key
// name that is not offered.
inline constexpr std::uint16_t default_key_code = 97;

// Where push-to-talk's key presses come from. Every source that can run
// listens; only the active one emits.
enum class KeySource {
    none,
    xinput2,  // the X server's raw key events (X11 sessions)
    evdev,    // the keyboards under /dev/input (needs the `input` group)
    portal,   // the desktop's global shortcut (GlobalShortcuts portal, Wayland)
    binding,  // a compositor binding running `quedra-desktop --ptt press|release`
};

// The push-to-talk key as a Linux input key code, and the source whose
// presses count. The key is written only by update_ptt_key, and both are
// read by every listener at every key event.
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
    KeySource source() const { return source_.load(); }
    void set_source(KeySource source) { source_.store(source); }

  private:
    mutable std::shared_mutex mutex_;
    std::uint16_t code_;
    std::atomic<KeySource> source_{KeySource::evdev};
};

}  // namespace quedra::ptt
