/*
 * Opens an input device and turns libevdev's reads into InputEvent values. open() builds the
 * object only once both the descriptor and the libevdev context exist. next() then works in two
 * modes, normal blocking reads and a sync pass after the kernel dropped events, and syncing_
 * carries the mode from one call to the next. A moved-from object holds -1 and null, so its
 * destructor does nothing.
 */
#include "ptt/evdev_device.hpp"

#include <fcntl.h>
#include <libevdev/libevdev.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace quedra::ptt::linux_impl {

namespace {

std::string describe_errno(int error) {
    return std::strerror(error);
}

}  // namespace

Result<EvdevDevice> EvdevDevice::open(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Result<EvdevDevice>::failure(describe_errno(errno));
    libevdev* dev = nullptr;
    // No EvdevDevice owns fd yet, so this path closes it itself. libevdev gives the error as a
    // negative errno, hence -rc.
    if (int rc = libevdev_new_from_fd(fd, &dev); rc < 0) {
        ::close(fd);
        return Result<EvdevDevice>::failure(describe_errno(-rc));
    }
    return EvdevDevice(fd, dev);
}

EvdevDevice::EvdevDevice(EvdevDevice&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      dev_(std::exchange(other.dev_, nullptr)),
      syncing_(other.syncing_) {}

EvdevDevice& EvdevDevice::operator=(EvdevDevice&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = std::exchange(other.fd_, -1);
        dev_ = std::exchange(other.dev_, nullptr);
        syncing_ = other.syncing_;
    }
    return *this;
}

EvdevDevice::~EvdevDevice() {
    close();
}

void EvdevDevice::close() {
    // The context is freed before the descriptor it reads from. exchange leaves null and -1
    // behind, so a second close() does nothing.
    if (dev_) libevdev_free(std::exchange(dev_, nullptr));
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

DeviceInfo EvdevDevice::describe() const {
    DeviceInfo info;
    if (const char* name = libevdev_get_name(dev_)) info.name = name;
    info.has_typing_keys = libevdev_has_event_type(dev_, EV_KEY) &&
                           libevdev_has_event_code(dev_, EV_KEY, KEY_A) &&
                           libevdev_has_event_code(dev_, EV_KEY, KEY_Z) &&
                           libevdev_has_event_code(dev_, EV_KEY, KEY_SPACE);
    return info;
}

Result<InputEvent> EvdevDevice::next() {
    for (;;) {
        input_event ev{};
        // Each call hands out one difference; syncing_ stays set so that the next call fetches the
        // following one.
        if (syncing_) {
            int rc = libevdev_next_event(dev_, LIBEVDEV_READ_FLAG_SYNC, &ev);
            if (rc == LIBEVDEV_READ_STATUS_SYNC) return InputEvent{ev.type, ev.code, ev.value};
            syncing_ = false;  // -EAGAIN: every difference has been reported
            if (rc < 0 && rc != -EAGAIN) return Result<InputEvent>::failure(describe_errno(-rc));
            continue;
        }
        int rc =
            libevdev_next_event(dev_, LIBEVDEV_READ_FLAG_NORMAL | LIBEVDEV_READ_FLAG_BLOCKING, &ev);
        if (rc == LIBEVDEV_READ_STATUS_SUCCESS) return InputEvent{ev.type, ev.code, ev.value};
        if (rc == LIBEVDEV_READ_STATUS_SYNC) {
            syncing_ = true;  // ev is the SYN_DROPPED itself
            continue;
        }
        // Neither code means the device is gone, so the read is simply tried again.
        if (rc == -EAGAIN || rc == -EINTR) continue;
        return Result<InputEvent>::failure(describe_errno(-rc));
    }
}

}  // namespace quedra::ptt::linux_impl
