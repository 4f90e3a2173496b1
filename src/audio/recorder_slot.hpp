#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "sys/process.hpp"

namespace quedra::audio {

// The running open-ended recorder and its take file, or nothing. The recorder
// module owns what the slot holds; the lock is held only to take or store it,
// never while sleeping, polling or starting a program.
struct RecorderSlot {
    std::mutex mutex;
    std::optional<sys::Child> recorder;
    std::string path;                                  // the take file the recorder writes
    std::chrono::steady_clock::time_point started_at;  // when its start answered
    std::uint64_t recorder_number = 0;                 // start order of the recorder held
    std::uint64_t starts = 0;                          // open-ended recorders started so far
};

}  // namespace quedra::audio
