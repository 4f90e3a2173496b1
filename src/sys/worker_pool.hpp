#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace quedra::sys {

// What a pool's destructor does with its workers.
enum class OnDestroy {
    // Every task already submitted still runs, queued ones included, and the
    // destructor returns only when every worker has ended: it blocks for as
    // long as the longest task still runs (a 30 s recording holds it 30 s).
    // Nothing is cancelled or interrupted.
    finish,
    // The destructor returns at once. Busy workers finish their task and run
    // whatever is still queued, then end; idle workers end at once. The
    // workers keep the pool's queue alive on their own, so nothing they touch
    // goes away under them.
    detach,
};

struct WorkerPoolOptions {
    // A worker left without work for this long ends.
    std::chrono::milliseconds idle_time;
    OnDestroy on_destroy = OnDestroy::finish;
};

// Worker threads where a task never waits for another: when every worker is
// busy, submit starts a new one. Workers left idle for idle_time end, so an
// idle pool holds no thread. Tasks start in the order they were submitted.
// Neither movable nor copyable.
class WorkerPool {
  public:
    explicit WorkerPool(WorkerPoolOptions options);
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;
    ~WorkerPool();  // see OnDestroy

    // Any thread. Never blocks on a running task.
    void submit(std::function<void()> task);

    // Workers waiting for a task right now. Any thread.
    int idle_workers() const;

  private:
    struct State;
    static void work(std::shared_ptr<State> state);

    std::shared_ptr<State> state_;
    OnDestroy on_destroy_;
};

}  // namespace quedra::sys
