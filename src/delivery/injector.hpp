#pragma once

#include <string>
#include <vector>

namespace quedra::delivery {

// How an injector's standard streams are connected.
enum class InjectorStdio {
    quiet,      // input empty, output and error captured and thrown away
    inherited,  // the application's own streams
};

// Runs a keystroke injector (ydotool or xdotool) and tells whether it exited
// by itself with code 0. A run that lasts more than 10 s is killed and
// counts as failed, so a hung injector cannot hold every later delivery.
bool run_injector(const std::vector<std::string>& argv, InjectorStdio stdio);

}  // namespace quedra::delivery
