#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "sys/result.hpp"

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
    // At most this many threads; tasks beyond them wait in the queue for the
    // first worker that comes free. Far above what a desktop session keeps in
    // flight at once, so that in normal use no task waits for another.
    int max_workers = 64;
};

// Worker threads where a task never waits for another: when every worker is
// busy, submit starts a new one, up to max_workers. Workers left idle for
// idle_time end, so an idle pool holds no thread. Tasks start in the order
// they were submitted. Neither movable nor copyable.
//
// Quitting: the application does not run the pools' destructors. It ends
// every child process (sys::end_children), gives the tasks still running at
// most a second to end (wait_idle_for), and then ends the process with
// _exit: a task still running then (a recognition, a model download, a
// delivery waiting for the window thread that has stopped) ends with the
// process, in the middle of its work. Tasks must therefore keep what they
// write on disk valid at every moment (a download writes beside its final
// file and renames it into place), and must not rely on running to their end.
class WorkerPool {
  public:
    explicit WorkerPool(WorkerPoolOptions options);
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;
    ~WorkerPool();  // see OnDestroy

    // Any thread. Never blocks on a running task. Fails, with the task not
    // queued, only when no worker runs and none can be started (the system
    // has no thread to spare); when a worker cannot be started but others
    // run, the task waits in the queue for one of them.
    Status submit(std::function<void()> task);

    // Waits at most `limit` until no task runs or waits; whether that was
    // reached.
    bool wait_idle_for(std::chrono::milliseconds limit);

    // Workers waiting for a task right now. Any thread.
    int idle_workers() const;

  private:
    struct State;
    static void work(std::shared_ptr<State> state);

    std::shared_ptr<State> state_;
    OnDestroy on_destroy_;
};

}  // namespace quedra::sys
