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

const std::vector<std::string>& ydotool_ctrl_shift_v() {
    static const std::vector<std::string> argv{"ydotool", "key",  "29:1", "42:1",
                                               "47:1",    "47:0", "42:0", "29:0"};
    return argv;
}

}  // namespace quedra::delivery
