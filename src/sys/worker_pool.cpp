#include "sys/worker_pool.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace quedra::sys {

struct WorkerPool::State {
    std::chrono::milliseconds idle_time;
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable all_ended;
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
    if (--s->workers == 0) s->all_ended.notify_all();
}

WorkerPool::WorkerPool(WorkerPoolOptions options)
    : state_(std::make_shared<State>()), on_destroy_(options.on_destroy) {
    state_->idle_time = options.idle_time;
}

WorkerPool::~WorkerPool() {
    std::unique_lock lock(state_->mutex);
    state_->stopping = true;
    state_->wake.notify_all();
    if (on_destroy_ == OnDestroy::finish) {
        state_->all_ended.wait(lock, [&] { return state_->workers == 0; });
    }
}

int WorkerPool::idle_workers() const {
    std::lock_guard lock(state_->mutex);
    return state_->idle;
}

void WorkerPool::submit(std::function<void()> task) {
    std::lock_guard lock(state_->mutex);
    state_->queue.push_back(std::move(task));
    if (state_->idle >= static_cast<int>(state_->queue.size())) {
        state_->wake.notify_one();
        return;
    }
    ++state_->workers;
    std::thread(work, state_).detach();
}

}  // namespace quedra::sys
