#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace quedra::app {

// A pool of worker threads where a task never waits for another: when every
// worker is busy a new one is started, and a worker left idle for a while
// ends. Commands that block (a 30 s recording, typing a long text) therefore
// never delay the others.
class CommandPool {
  public:
    CommandPool() = default;
    CommandPool(const CommandPool&) = delete;
    CommandPool& operator=(const CommandPool&) = delete;
    ~CommandPool();

    void submit(std::function<void()> task);

  private:
    void work();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable all_done_;
    std::deque<std::function<void()>> queue_;
    int workers_ = 0;
    int idle_ = 0;
    bool stopping_ = false;
};

}  // namespace quedra::app
