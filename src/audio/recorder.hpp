#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "audio/recorder_slot.hpp"
#include "sys/result.hpp"

namespace quedra::audio {

// Every recording goes to a new take file (recording_file.hpp) on the device
// audio_device(chosen_device) names; a take that fails is deleted at once.

// Records `seconds` (0 counts as 1, more than 30 as 30) with arecord and
// waits for it. Answers the take file's path or a Spanish error text.
Result<std::string> start_recording(std::uint32_t seconds,
                                    const std::optional<std::string>& chosen_device = {});

// Starts an open-ended recording (arecord stops by itself after 120 s) and
// answers once arecord has opened the device: it has written the WAV header
// into the take file and still runs. An arecord that ends first (a busy or
// missing device) fails the start with its error; one that has written no
// header after 3 s is killed and reaped, and the start fails. Only then is
// the recorder kept in the slot, so a stop during the check finds nothing.
// A recorder already in the slot is killed and reaped first. Of two starts
// that overlap, the recorder started later is kept; the other is killed and
// reaped. The take of a recorder killed so is deleted. Answers the take
// file's path or a Spanish error text.
Result<std::string> start_recording_continuous(
    RecorderSlot& slot, const std::optional<std::string>& chosen_device = {});

// Takes the recorder out of the slot, sends SIGTERM and gives it about 2 s
// to close its file, then kills it. Answers the take's path when arecord
// wrote to it (the same path its start answered); otherwise deletes it.
Result<std::string> stop_recording(RecorderSlot& slot);

// For quitting: kills the open-ended recorder, if any, and deletes every
// take file (the one it was writing, a timed one cut short, queued ones).
void discard_recording(RecorderSlot& slot);

}  // namespace quedra::audio
