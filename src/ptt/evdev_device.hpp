#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "sys/result.hpp"

struct libevdev;

namespace quedra::ptt::linux_impl {

// One evdev event, as the listener sees it.
struct InputEvent {
    std::uint16_t type = 0;
    std::uint16_t code = 0;
    std::int32_t value = 0;
};

// What choosing the keyboards needs to know about a device.
struct DeviceInfo {
    std::optional<std::string> name;  // none when the device reports none
    bool has_typing_keys = false;     // reports the A, Z and space keys
};

// One open input device: its file descriptor and libevdev's view of it.
// Movable, not copyable; closing happens in the destructor. Only reads: the
// device is never grabbed, so its keys still reach the focused window.
class EvdevDevice {
  public:
    // Opens path for blocking reads and reads its description. The error is
    // the system's description of the failure ("Permission denied").
    static Result<EvdevDevice> open(const std::string& path);

    EvdevDevice(EvdevDevice&& other) noexcept;
    EvdevDevice& operator=(EvdevDevice&& other) noexcept;
    EvdevDevice(const EvdevDevice&) = delete;
    EvdevDevice& operator=(const EvdevDevice&) = delete;
    ~EvdevDevice();

    DeviceInfo describe() const;

    // Blocks until the device has an event and returns it, in order. After the
    // kernel dropped events (SYN_DROPPED) it reports the differences between
    // the last known and the current key state first, as libevdev's sync mode
    // computes them. An error means the device is gone or broken.
    Result<InputEvent> next();

  private:
    EvdevDevice(int fd, libevdev* dev) : fd_(fd), dev_(dev) {}
    void close();

    int fd_ = -1;
    libevdev* dev_ = nullptr;
    bool syncing_ = false;
};

}  // namespace quedra::ptt::linux_impl
