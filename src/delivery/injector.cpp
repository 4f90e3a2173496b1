#include "delivery/injector.hpp"

#include <chrono>

#include "sys/process.hpp"

namespace quedra::delivery {

bool run_injector(const std::vector<std::string>& argv, InjectorStdio stdio) {
    sys::RunOptions options;
    if (stdio == InjectorStdio::inherited) {
        options.spawn.input = sys::Input::inherit;
        options.spawn.output = sys::Output::inherit;
        options.spawn.error = sys::Output::inherit;
    }
    options.limit = std::chrono::seconds(10);
    auto done = sys::run(argv, options);
    return done && !done->timed_out && done->status.success();
}

}  // namespace quedra::delivery
