// The worker pool under both destruction rules: no task waits for another,
// and the destructor does what its rule says with a busy worker.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <thread>

#include "support/test_env.hpp"
#include "sys/worker_pool.hpp"

namespace quedra::sys {
namespace {

using namespace std::chrono_literals;

const struct {
    const char* name;
    OnDestroy rule;
} rules[] = {{"finish", OnDestroy::finish}, {"detach", OnDestroy::detach}};

// Two tasks that can only finish together: a pool that made one wait for the
// other would never finish them.
TEST(WorkerPool, ABlockedTaskNeverDelaysAnother) {
    for (const auto& rule : rules) {
        SCOPED_TRACE(rule.name);
        WorkerPool pool({.idle_time = 1s, .on_destroy = rule.rule});
        std::promise<void> first_running, second_running, first_done, second_done;
        auto first_seen = first_running.get_future().share();
        auto second_seen = second_running.get_future().share();
        auto first_end = first_done.get_future();
        auto second_end = second_done.get_future();
        pool.submit([&, second_seen] {
            first_running.set_value();
            second_seen.wait();
            first_done.set_value();
        });
        pool.submit([&, first_seen] {
            second_running.set_value();
            first_seen.wait();
            second_done.set_value();
        });
        EXPECT_EQ(first_end.wait_for(30s), std::future_status::ready);
        EXPECT_EQ(second_end.wait_for(30s), std::future_status::ready);
    }
}

// A worker that went idle and ended is replaced: work submitted after the
// idle time still runs.
TEST(WorkerPool, WorkAfterTheIdleTimeStillRuns) {
    WorkerPool pool({.idle_time = 50ms});
    for (int round = 0; round < 2; ++round) {
        std::promise<void> ran;
        auto done = ran.get_future();
        pool.submit([&] { ran.set_value(); });
        EXPECT_EQ(done.wait_for(30s), std::future_status::ready) << "round " << round;
        // Idle (or already gone) first; from then on no idle worker left
        // means the worker has ended.
        ASSERT_TRUE(pool.wait_idle_for(30s));
        ASSERT_TRUE(testenv::wait_until([&] { return pool.idle_workers() == 0; }, 30s))
            << "round " << round << ": the idle worker did not end";
    }
}

// finish: the destructor waits for the busy task. detach: it returns while
// the task is busy, and the task still runs to its end afterwards.
TEST(WorkerPool, DestructorFollowsItsRule) {
    for (const auto& rule : rules) {
        SCOPED_TRACE(rule.name);
        std::promise<void> release, started;
        auto released = release.get_future().share();
        auto started_seen = started.get_future();
        auto finished = std::make_shared<std::promise<void>>();
        auto finished_seen = finished->get_future();
        std::optional<WorkerPool> pool;
        pool.emplace(WorkerPoolOptions{.idle_time = 10s, .on_destroy = rule.rule});
        pool->submit([&started, released, finished] {
            started.set_value();
            released.wait();
            finished->set_value();
        });
        ASSERT_EQ(started_seen.wait_for(30s), std::future_status::ready);

        // The busy task is let go `hold` after the destructor starts, or as
        // soon as the destructor has returned: finish must wait the whole
        // 300 ms; detach returns while the task is still held, long before
        // its 20 s.
        const auto hold = rule.rule == OnDestroy::finish ? 300ms : 20s;
        std::promise<void> returned;
        auto returned_seen = returned.get_future();
        const auto before = std::chrono::steady_clock::now();
        std::thread releaser([&] {
            returned_seen.wait_for(hold);
            release.set_value();
        });
        pool.reset();
        const auto took = std::chrono::steady_clock::now() - before;
        const bool finished_at_return = finished_seen.wait_for(0s) == std::future_status::ready;
        returned.set_value();
        if (rule.rule == OnDestroy::finish) {
            EXPECT_GE(took, hold) << "returned while a task was busy";
            EXPECT_TRUE(finished_at_return);
        } else {
            EXPECT_FALSE(finished_at_return) << "waited for the busy task";
            EXPECT_LT(took, 10s) << "waited for the busy task";
            EXPECT_EQ(finished_seen.wait_for(30s), std::future_status::ready);
        }
        releaser.join();
    }
}

// Beyond max_workers a task waits in the queue and runs as soon as a worker
// comes free; wait_idle_for tells when nothing runs or waits.
TEST(WorkerPool, TasksBeyondTheCapWaitForAFreeWorker) {
    WorkerPool pool({.idle_time = 10s, .on_destroy = OnDestroy::detach, .max_workers = 2});
    std::promise<void> release;
    auto released = release.get_future().share();
    std::atomic<int> running{0}, most{0}, done{0};
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(pool.submit([&, released] {
            const int now = ++running;
            int seen = most;
            while (now > seen && !most.compare_exchange_weak(seen, now)) {
            }
            released.wait();
            --running;
            ++done;
        }));
    }
    ASSERT_TRUE(testenv::wait_until([&] { return running == 2; }, 30s));
    // Held until released: the pool cannot become idle, whatever the wait.
    EXPECT_FALSE(pool.wait_idle_for(300ms));  // two run, three wait
    EXPECT_EQ(running, 2);
    release.set_value();
    EXPECT_TRUE(pool.wait_idle_for(30s));
    EXPECT_EQ(done, 5);
    EXPECT_EQ(most, 2);
}

}  // namespace
}  // namespace quedra::sys
