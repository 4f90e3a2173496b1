#include "transcribe/blocking_pool.hpp"

#include <algorithm>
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

sys::WorkerPool& recognition_pool() {
    static sys::WorkerPool pool({.idle_time = std::chrono::seconds(10),
                                 .on_destroy = sys::OnDestroy::detach,
                                 .max_workers = 1});
    return pool;
}

}  // namespace

Status submit_blocking(std::function<void()> fn) {
    return pool().submit(std::move(fn));
}

Status submit_recognition(std::function<void()> fn) {
    return recognition_pool().submit(std::move(fn));
}

bool wait_blocking_idle_for(std::chrono::milliseconds limit) {
    // Recognitions come only from blocking tasks, which wait for them.
    const auto end = std::chrono::steady_clock::now() + limit;
    if (!pool().wait_idle_for(limit)) return false;
    const auto left = std::max(end - std::chrono::steady_clock::now(),
                               std::chrono::steady_clock::duration::zero());
    return recognition_pool().wait_idle_for(
        std::chrono::duration_cast<std::chrono::milliseconds>(left));
}

}  // namespace quedra::transcribe
