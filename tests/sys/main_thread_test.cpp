// Hops to the window thread: events and late answers keep their order.
#include <glib.h>
#include <gtest/gtest.h>

#include <map>
#include <thread>
#include <vector>

#include "sys/events.hpp"
#include "sys/main_thread.hpp"

using namespace quedra;

// Four threads emit 500 numbered events each, and the counters and the map need no lock because
// the closures that touch them are meant to run on the window thread, which the test also checks.
TEST(MainThread, EventsFromSeveralThreadsArriveInOrderPerThread) {
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    const GThread* window_thread = g_thread_self();
    constexpr int threads = 4, per_thread = 500;
    std::map<int, std::vector<int>> seen;
    int total = 0;
    bool all_on_window_thread = true;

    // The shell's sink hops to the window thread, as the real one does.
    sys::set_event_sink([&](const std::string&, const nlohmann::json& payload) {
        // The payload is captured by value because the closure runs later, when the sink's
        // argument may be gone. The locals can go by reference, since this function stays in the
        // loop until the 2000th closure has run.
        sys::run_on_main([&, payload] {
            all_on_window_thread &= g_thread_self() == window_thread;
            seen[payload["t"].get<int>()].push_back(payload["i"].get<int>());
            if (++total == threads * per_thread) g_main_loop_quit(loop);
        });
    });
    std::vector<std::thread> emitters;
    for (int t = 0; t < threads; ++t) {
        emitters.emplace_back([t] {
            for (int i = 0; i < per_thread; ++i) sys::emit_event("ptt-press", {{"t", t}, {"i", i}});
        });
    }
    // A lost event would leave the loop running for good. After 20 seconds this ends it, and the
    // check of the total then reports the failure.
    guint guard = g_timeout_add_seconds(
        20,
        [](gpointer l) {
            g_main_loop_quit(static_cast<GMainLoop*>(l));
            return G_SOURCE_REMOVE;
        },
        loop);
    g_main_loop_run(loop);
    g_source_remove(guard);
    for (auto& e : emitters) e.join();
    sys::set_event_sink(nullptr);
    g_main_loop_unref(loop);

    ASSERT_EQ(total, threads * per_thread);
    EXPECT_TRUE(all_on_window_thread);
    // Order is promised within one thread, so each thread's list must read 0 to 499. How the
    // threads interleave is left open.
    for (auto& [t, order] : seen) {
        for (int i = 0; i < per_thread; ++i) ASSERT_EQ(order[i], i) << "thread " << t;
    }
}

TEST(MainThread, SyncCallFromAWorkerGetsTheResult) {
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    const GThread* window_thread = g_thread_self();
    bool ran_on_window = false;
    int result = 0;
    std::thread worker([&] {
        result = sys::run_on_main_sync<int>([&] {
            ran_on_window = g_thread_self() == window_thread;
            return 42;
        });
        // Posted after the sync call has returned, so the loop is still running while the worker
        // waits for its answer.
        sys::run_on_main([&] { g_main_loop_quit(loop); });
    });
    g_main_loop_run(loop);
    // Joining first makes the worker's write to result visible here.
    worker.join();
    g_main_loop_unref(loop);
    EXPECT_EQ(result, 42);
    EXPECT_TRUE(ran_on_window);
}

TEST(Events, WithoutASinkAreDroppedNotKeptForTheNextSink) {
    std::vector<std::string> first, second;
    sys::set_event_sink(
        [&](const std::string& name, const nlohmann::json&) { first.push_back(name); });
    sys::emit_event("before", nullptr);
    sys::set_event_sink(nullptr);
    sys::emit_event("model_download_started", "tiny");
    sys::set_event_sink([&](const std::string& name, const nlohmann::json& payload) {
        second.push_back(name + " " + payload.dump());
    });
    sys::emit_event("after", 1);
    sys::set_event_sink(nullptr);
    EXPECT_EQ(first, std::vector<std::string>{"before"});
    // Had the event sent between the two sinks been kept, it would stand before "after 1" in this
    // list.
    EXPECT_EQ(second, std::vector<std::string>{"after 1"});
}
