#include "transcribe/blocking_pool.hpp"

#include <chrono>

#include "sys/worker_pool.hpp"

namespace quedra::transcribe {

namespace {

sys::WorkerPool& pool() {
    // Lives for the whole process; at exit it lets running work go on
    // rather than hold the exit.
    static sys::WorkerPool pool(
        {.idle_time = std::chrono::seconds(10), .on_destroy = sys::OnDestroy::detach});
    return pool;
}

}  // namespace

Status submit_blocking(std::function<void()> fn) {
    return pool().submit(std::move(fn));
}

bool wait_blocking_idle_for(std::chrono::milliseconds limit) {
    return pool().wait_idle_for(limit);
}

}  // namespace quedra::transcribe
