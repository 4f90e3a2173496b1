#pragma once

// Our test window with a focused text entry, reporting the keys it gets (tests/tools/entry_window.c),
// started on the test desktop. Its standard output goes to a file that the
// test reads: "ready", "key: CHORD" lines, and the entry's text on request.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <sstream>
#include <string>
#include <thread>

#include "support/test_env.hpp"

extern char** environ;

namespace quedra::delivery {

class ChordWindow {
  public:
    // Starts the window with window_class and waits until it has the focus.
    explicit ChordWindow(const std::string& window_class) {
        const std::string program = QUEDRA_BINARY_DIR "/tests/tools/quedra-test-entry-window";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        std::string cls = window_class;
        std::string report = "--report-keys";
        char* argv[] = {const_cast<char*>(program.c_str()), report.data(), cls.data(), nullptr};
        started_ = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, environ) == 0;
        posix_spawn_file_actions_destroy(&actions);
        ready_ = started_ && testenv::wait_until([&] { return output().starts_with("ready\n"); },
                                                 std::chrono::seconds(20));
    }
    ~ChordWindow() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    ChordWindow(const ChordWindow&) = delete;
    ChordWindow& operator=(const ChordWindow&) = delete;

    bool ready() const { return ready_; }
    std::string output() const { return testenv::read_file(out_); }

    // The "key: " lines so far, without the prefix.
    std::vector<std::string> keys() const {
        std::vector<std::string> out;
        std::istringstream lines(output());
        for (std::string line; std::getline(lines, line);) {
            if (line.starts_with("key: ")) out.push_back(line.substr(5));
        }
        return out;
    }

    // The entry's text: the window prints it on SIGUSR1, as the last line.
    std::string text() {
        const std::size_t before = output().size();
        ::kill(pid_, SIGUSR1);
        testenv::wait_until([&] {
            std::string o = output();
            return o.size() > before && o.back() == '\n';
        });
        std::string o = output().substr(before);
        o.pop_back();
        return o;
    }

  private:
    testenv::TempDir dir_;
    std::string out_ = dir_ / "out";
    pid_t pid_ = -1;
    bool started_ = false;
    bool ready_ = false;
};

}  // namespace quedra::delivery
