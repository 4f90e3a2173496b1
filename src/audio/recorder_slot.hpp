#pragma once

#include <mutex>

namespace quedra::audio {

// The running open-ended recorder, or nothing. The recorder module owns what
// the slot holds; the lock is held only to take or store it.
struct RecorderSlot {
    std::mutex mutex;
};

}  // namespace quedra::audio
