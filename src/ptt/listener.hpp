#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "ptt/evdev_device.hpp"
#include "ptt/ptt_key_cell.hpp"
#include "sys/result.hpp"

namespace quedra::ptt::linux_impl {

// Reads the next event of one open device, blocking; an error means the
// device must be reopened.
using EventReader = std::function<Result<InputEvent>()>;

// How the listener reaches the devices. evdev_io() is the real one; tests,
// which have no input devices here, script their own.
struct DeviceIo {
    // Opens the device at path, reads its description and closes it again.
    std::function<Result<DeviceInfo>(const std::string& path)> probe;
    // Opens the device at path for listening; the reader owns it.
    std::function<Result<EventReader>(const std::string& path)> open;
    // Called after a failed open of the device at path, before trying again.
    std::function<void(const std::string& path)> wait_before_reopen;
    // Whether the listener of the device at path goes on; the real ones go on
    // for ever.
    std::function<bool(const std::string& path)> running;
};

// libevdev on the real devices; reopening waits 5 s.
DeviceIo evdev_io();

// Keyboards: devices reporting the A, Z and space keys. Virtual ones (a name
// containing "ydotoold", "virtual" or "uinput" in any case, like ydotool's
// own keyboard that injected keystrokes go through) are left out.
bool is_keyboard(const DeviceInfo& info);
bool is_virtual_keyboard(const DeviceInfo& info);

// Lists dir and returns the keyboards among its "event*" entries, in the order
// the directory yields them, writing the console lines for devices that cannot
// be opened and virtual keyboards that are skipped.
std::vector<std::string> choose_keyboards(const std::string& dir, const DeviceIo& io);

// The keyboards that have a listener thread right now, shared by those
// threads and the watcher of the input folder.
class KeyboardSet {
  public:
    std::vector<std::string> paths() const;
    bool contains(const std::string& path) const;
    // Adds path; false when it already has a listener.
    bool add(const std::string& path);
    void remove(const std::string& path);
    // Removes path when no file is there any more, and says so. Checked and
    // removed under the set's lock, so a keyboard that comes back under the
    // same path is either seen here (and kept) or found missing by the
    // watcher, never neither.
    bool remove_if_gone(const std::string& path);

  private:
    mutable std::mutex mutex_;
    std::set<std::string> paths_;
};

// Chooses the keyboards under /dev/input and starts one detached listener
// thread per keyboard, then watches the folder (inotify) for keyboards that
// are plugged in later; returns once the threads are started. Never fails:
// problems are written to the console, and without keyboards the app runs on
// without push-to-talk until one appears. cell must live as long as the
// process. The answer is the set of keyboards listened to, kept current.
std::shared_ptr<const KeyboardSet> spawn_listeners(PttKeyCell& cell);

// spawn_listeners over another directory and device access. The answer is
// the set of keyboards listened to, kept current while dir is watched; the
// watching ends when dir itself goes away.
std::shared_ptr<const KeyboardSet> spawn_listeners_from(const std::string& dir, PttKeyCell& cell,
                                                        const DeviceIo& io);

// The body of one listener thread: emits "ptt-press" / "ptt-release" for the
// key in cell, reopening the device after read failures (at once) and open
// failures (every 5 s). Never returns.
[[noreturn]] void listen_device_loop(const std::string& path, PttKeyCell& cell);

// listen_device_loop over io, for as long as io.running(path) says, and, when
// gone is given, until an open fails and gone() says the device was removed.
void listen_device(const std::string& path, PttKeyCell& cell, const DeviceIo& io,
                   const std::function<bool()>& gone = {});

}  // namespace quedra::ptt::linux_impl
