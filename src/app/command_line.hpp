#pragma once

// The program's own command-line arguments: none, to run the app, or
// `--ptt press|release`, which a compositor binding runs to hand
// push-to-talk's key to the running instance.

#include <string>
#include <string_view>
#include <vector>

namespace quedra::app {

inline constexpr const char* usage_line = "uso: quedra-desktop [--ptt press|release]";

struct CommandLine {
    enum class Mode { run, ptt, usage_error };
    Mode mode = Mode::run;
    std::string action;  // with Mode::ptt: "ptt-press" or "ptt-release"
};

// The arguments after the program's name. Arguments without `--ptt` run
// the app as before (WebKitWebDriver passes its own); with `--ptt` they
// must be exactly `--ptt press` or `--ptt release`.
CommandLine parse_command_line(const std::vector<std::string_view>& args);

// Activates `action` (a GApplication action) in the instance running on the
// session bus, without starting one, and answers the exit code: 0 when it
// was handed over, 1 with a message on standard error when no instance runs
// or it did not answer.
int send_to_running_instance(const std::string& action);

// Whether a connection owns `name` on the session bus now. False without a
// session bus.
bool is_name_owned(const char* name);

}  // namespace quedra::app
