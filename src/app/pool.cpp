/*
 * Runs submitted tasks on detached threads that share one queue, with mutex_ guarding the queue
 * and the counters. submit wakes an idle worker or starts a new one. The destructor waits until
 * the workers have emptied the queue and ended.
 */
#include "app/pool.hpp"

#include <chrono>
#include <thread>

namespace quedra::app {

namespace {
constexpr auto idle_limit = std::chrono::seconds(30);
}

CommandPool::~CommandPool() {
    std::unique_lock lock(mutex_);
    stopping_ = true;
    wake_.notify_all();
    all_done_.wait(lock, [&] { return workers_ == 0; });
}

void CommandPool::submit(std::function<void()> task) {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(task));
    // A notified worker counts as idle until it runs: with idle_ at 1, a second quick submit finds
    // 1 > 1 false and starts a thread.
    if (idle_ > static_cast<int>(queue_.size()) - 1) {
        wake_.notify_one();
        return;
    }
    ++workers_;
    std::thread([this] { work(); }).detach();
}

void CommandPool::work() {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (queue_.empty()) {
            ++idle_;
            bool woke =
                wake_.wait_for(lock, idle_limit, [&] { return !queue_.empty() || stopping_; });
            --idle_;
            if (!woke || (queue_.empty() && stopping_)) break;
            if (queue_.empty()) continue;
        }
        auto task = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        task();
        // Destroys the captures while unlocked, so a destructor among them may call submit.
        task = nullptr;
        lock.lock();
    }
    if (--workers_ == 0) all_done_.notify_all();
}

}  // namespace quedra::app
