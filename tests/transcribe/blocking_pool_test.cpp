#include <chrono>
#include <future>

#include <gtest/gtest.h>

#include "transcribe/blocking_pool.hpp"

// Two tasks that can only finish together: a pool that made one wait for the
// other would never finish them.
TEST(BlockingPool, OneLongTaskNeverDelaysAnother) {
    std::promise<void> first_running, second_running;
    auto first_done = std::make_shared<std::promise<void>>();
    auto second_done = std::make_shared<std::promise<void>>();
    auto first_seen = first_running.get_future().share();
    auto second_seen = second_running.get_future().share();
    quedra::transcribe::submit_blocking([&, second_seen, first_done] {
        first_running.set_value();
        second_seen.wait();
        first_done->set_value();
    });
    quedra::transcribe::submit_blocking([&, first_seen, second_done] {
        second_running.set_value();
        first_seen.wait();
        second_done->set_value();
    });
    using namespace std::chrono_literals;
    EXPECT_EQ(first_done->get_future().wait_for(30s), std::future_status::ready);
    EXPECT_EQ(second_done->get_future().wait_for(30s), std::future_status::ready);
}
