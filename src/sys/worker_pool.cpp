#include "sys/worker_pool.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

namespace quedra::sys {

struct WorkerPool::State {
    std::chrono::milliseconds idle_time;
    int max_workers = 1;
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable changed;  // a worker went idle or ended
    std::deque<std::function<void()>> queue;
    int workers = 0;
    int idle = 0;
    bool stopping = false;
};

// Takes tasks until the pool is stopping with an empty queue or no task came
// within the idle time. Holds the state so that a detached pool's workers
// outlive the pool object.
void WorkerPool::work(std::shared_ptr<State> s) {
    std::unique_lock lock(s->mutex);
    for (;;) {
        if (s->queue.empty()) {
            ++s->idle;
            s->changed.notify_all();
            const bool woke = s->wake.wait_for(lock, s->idle_time,
                                               [&] { return !s->queue.empty() || s->stopping; });
            --s->idle;
            if (!woke || s->queue.empty()) break;  // idle too long, or stopping
        }
        auto task = std::move(s->queue.front());
        s->queue.pop_front();
        lock.unlock();
        task();
        task = nullptr;  // whatever the task holds is released outside the lock
        lock.lock();
    }
    --s->workers;
    s->changed.notify_all();
}

WorkerPool::WorkerPool(WorkerPoolOptions options)
    : state_(std::make_shared<State>()), on_destroy_(options.on_destroy) {
    state_->idle_time = options.idle_time;
    state_->max_workers = std::max(1, options.max_workers);
}

WorkerPool::~WorkerPool() {
    std::unique_lock lock(state_->mutex);
    state_->stopping = true;
    state_->wake.notify_all();
    if (on_destroy_ == OnDestroy::finish) {
        state_->changed.wait(lock, [&] { return state_->workers == 0; });
    }
}

int WorkerPool::idle_workers() const {
    std::lock_guard lock(state_->mutex);
    return state_->idle;
}

Status WorkerPool::submit(std::function<void()> task) {
    std::lock_guard lock(state_->mutex);
    State& s = *state_;
    s.queue.push_back(std::move(task));
    if (s.idle >= static_cast<int>(s.queue.size())) {
        s.wake.notify_one();
        return ok_status();
    }
    if (s.workers >= s.max_workers) return ok_status();  // the first worker free takes it
    ++s.workers;
    try {
        std::thread(work, state_).detach();
    } catch (const std::system_error& e) {
        --s.workers;
        if (s.workers > 0) return ok_status();
        s.queue.pop_back();  // the lock is held: the task is still the last one
        s.changed.notify_all();
        return failed_status(std::string("no se pudo iniciar un hilo: ") + e.what());
    }
    return ok_status();
}

bool WorkerPool::wait_idle_for(std::chrono::milliseconds limit) {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(
        lock, limit, [&] { return state_->queue.empty() && state_->idle == state_->workers; });
}

}  // namespace quedra::sys
