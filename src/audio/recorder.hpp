#pragma once

#include <cstdint>
#include <string>

#include "audio/recorder_slot.hpp"
#include "sys/result.hpp"

namespace quedra::audio {

// Records `seconds` (0 counts as 1, more than 30 as 30) with arecord and
// waits for it. Answers the recording file's path or a Spanish error text.
Result<std::string> start_recording(std::uint32_t seconds);

// Starts an open-ended recording (arecord stops by itself after 120 s),
// checks 150 ms later that it still runs, and keeps it in the slot. A
// recorder already in the slot is killed and reaped first. Of two starts
// that overlap, the recorder started later is kept; the other is killed and
// reaped. Answers the recording file's path or a Spanish error text.
Result<std::string> start_recording_continuous(RecorderSlot& slot);

// Takes the recorder out of the slot, sends SIGTERM and gives it about 2 s
// to close its file, then kills it. Answers the path when the file exists.
Result<std::string> stop_recording(RecorderSlot& slot);

// For quitting: kills the open-ended recorder, if any, and deletes the take
// it was writing (also one left by a timed recording that was cut short).
void discard_recording(RecorderSlot& slot);

}  // namespace quedra::audio
