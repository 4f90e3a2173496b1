#include "transcribe/blocking_pool.hpp"

#include <chrono>

#include "sys/worker_pool.hpp"

namespace quedra::transcribe {

Status submit_blocking(std::function<void()> fn) {
    // Lives for the whole process; at exit it lets running work go on
    // rather than hold the exit.
    static sys::WorkerPool pool(
        {.idle_time = std::chrono::seconds(10), .on_destroy = sys::OnDestroy::detach});
    return pool.submit(std::move(fn));
}

}  // namespace quedra::transcribe
