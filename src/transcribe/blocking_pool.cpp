#include "transcribe/blocking_pool.hpp"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace quedra::transcribe {

namespace {

using namespace std::chrono_literals;

// An idle worker waits this long for more work before it ends.
constexpr auto idle_lifetime = 10s;

struct Pool {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> queue;
    int idle = 0;
};

// Lives for the whole process: workers are detached and hold no resources
// once their queue is empty.
Pool& pool() {
    static Pool* instance = new Pool;
    return *instance;
}

void work(Pool& p) {
    std::unique_lock lock(p.mutex);
    for (;;) {
        ++p.idle;
        const bool woke = p.wake.wait_for(lock, idle_lifetime, [&] { return !p.queue.empty(); });
        --p.idle;
        if (!woke) return;
        auto task = std::move(p.queue.front());
        p.queue.pop_front();
        lock.unlock();
        task();
        lock.lock();
    }
}

}  // namespace

void submit_blocking(std::function<void()> fn) {
    Pool& p = pool();
    std::lock_guard lock(p.mutex);
    p.queue.push_back(std::move(fn));
    if (p.idle >= static_cast<int>(p.queue.size())) {
        p.wake.notify_one();
    } else {
        std::thread([&p] { work(p); }).detach();
    }
}

}  // namespace quedra::transcribe
