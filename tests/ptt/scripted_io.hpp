#pragma once
// Scripted device access for the listener. This machine has no /dev/input and
// no /dev/uinput, so no real keyboard can be opened or made: the tests replay
// what a keyboard would deliver through the listener's DeviceIo seam.

#include <linux/input-event-codes.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ptt/listener.hpp"
#include "sys/events.hpp"

namespace quedra::ptt::testing_io {

using linux_impl::DeviceIo;
using linux_impl::EventReader;
using linux_impl::InputEvent;

// One step a reader delivers: an event, a read error, or something the test
// does between two events (changing the key).
struct Step {
    InputEvent event{};
    std::string read_error;
    std::function<void()> action;
};

inline Step key(std::uint16_t code, std::int32_t value) {
    return {{EV_KEY, code, value}, "", {}};
}
inline Step press(std::uint16_t code) {
    return key(code, 1);
}
inline Step repeat(std::uint16_t code) {
    return key(code, 2);
}
inline Step release(std::uint16_t code) {
    return key(code, 0);
}
inline Step syn() {
    return {{EV_SYN, SYN_REPORT, 0}, "", {}};
}
inline Step other(std::uint16_t type, std::uint16_t code, std::int32_t value) {
    return {{type, code, value}, "", {}};
}
inline Step read_error(std::string text) {
    return {{}, std::move(text), {}};
}
inline Step then(std::function<void()> action) {
    return {{}, "", std::move(action)};
}

// What one open of the device gives: an open error, or a reader over steps.
// A reader that runs out of steps fails like an unplugged keyboard.
struct Opening {
    std::string open_error;
    std::vector<Step> steps;
};

// Replays one device's openings in order; its listener stops once all are
// used. Only that device's listener thread touches it.
// A count that listener threads bump while the test reads it.
template <typename T>
struct SharedCount {
    std::atomic<T> value{0};
    SharedCount() = default;
    SharedCount(const SharedCount& other) : value(other.value.load()) {}
    T operator++() { return ++value; }
    T operator++(int) { return value++; }
    operator T() const { return value.load(); }
};

struct Script {
    std::vector<Opening> openings;
    SharedCount<std::size_t> next{};
    SharedCount<int> waits{};  // how often the listener waited before reopening
};

// Device access over one script per device path.
inline DeviceIo scripted_io(std::map<std::string, std::shared_ptr<Script>> scripts) {
    auto all = std::make_shared<std::map<std::string, std::shared_ptr<Script>>>(std::move(scripts));
    DeviceIo io;
    io.running = [all](const std::string& path) {
        const auto& s = all->at(path);
        return s->next < s->openings.size();
    };
    io.wait_before_reopen = [all](const std::string& path) { ++all->at(path)->waits; };
    io.open = [all](const std::string& path) -> Result<EventReader> {
        Script* script = all->at(path).get();
        const Opening& opening = script->openings[script->next++];
        if (!opening.open_error.empty()) return Result<EventReader>::failure(opening.open_error);
        auto at = std::make_shared<std::size_t>(0);
        auto steps = std::make_shared<std::vector<Step>>(opening.steps);
        return EventReader([steps, at]() -> Result<InputEvent> {
            while (*at < steps->size()) {
                const Step& s = (*steps)[(*at)++];
                if (s.action) {
                    s.action();
                    continue;
                }
                if (!s.read_error.empty()) return Result<InputEvent>::failure(s.read_error);
                return s.event;
            }
            return Result<InputEvent>::failure("No such device");
        });
    };
    return io;
}

// Records the events the listener emits, from any thread.
class EventLog {
  public:
    EventLog() {
        sys::set_event_sink([this](const std::string& name, const nlohmann::json& payload) {
            std::lock_guard lock(mutex_);
            names_.push_back(name);
            payloads_.push_back(payload);
            changed_.notify_all();
        });
    }
    ~EventLog() { sys::set_event_sink(nullptr); }

    std::vector<std::string> names() const {
        std::lock_guard lock(mutex_);
        return names_;
    }
    std::vector<nlohmann::json> payloads() const {
        std::lock_guard lock(mutex_);
        return payloads_;
    }
    // Waits (generously: the machine is busy) until count events arrived.
    bool wait_for(std::size_t count, std::chrono::seconds limit = std::chrono::seconds(20)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return names_.size() >= count; });
    }

  private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> names_;
    std::vector<nlohmann::json> payloads_;
};

}  // namespace quedra::ptt::testing_io
