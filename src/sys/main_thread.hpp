#pragma once

#include <functional>
#include <future>

namespace quedra::sys {

// The one way to reach the window thread (the thread that runs GLib's default
// main context). Calls made from other threads run in the order they were
// made; a call made on the window thread runs at once.
void run_on_main(std::function<void()> fn);

// Runs fn on the window thread and waits for its result. Must not be called
// while the window thread itself waits for the caller.
template <typename T>
T run_on_main_sync(std::function<T()> fn) {
    std::promise<T> promise;
    auto result = promise.get_future();
    run_on_main([&] {
        if constexpr (std::is_void_v<T>) {
            fn();
            promise.set_value();
        } else {
            promise.set_value(fn());
        }
    });
    return result.get();
}

}  // namespace quedra::sys
