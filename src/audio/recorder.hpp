#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "audio/recorder_slot.hpp"
#include "audio/recording_file.hpp"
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

// A take whose recorder stopped before the stop came: arecord ended by
// itself (a full take folder, a device that went away, its 120 s limit), or
// the take holds clearly less sound than the time it was held.
struct CutShort {
    double recorded_seconds = 0;  // the sound the take holds
    double held_seconds = 0;      // from the start's answer to the stop
    std::string error;            // what stopped it, in Spanish
};

struct StoppedTake {
    std::string path;
    std::optional<CutShort> cut_short;  // nothing when the take is whole
};

// Takes the recorder out of the slot, sends SIGTERM and gives it about 2 s
// to close its file, then kills it. Answers the take's path when arecord
// wrote to it (the same path its start answered), with what cut it short if
// something did: what was kept is the caller's to use. A take without sound
// is deleted and the stop fails.
Result<StoppedTake> stop_recording(RecorderSlot& slot);

// For quitting: kills the open-ended recorder, if any, and deletes this
// instance's take files (the one it was writing, a timed one cut short,
// queued ones) but those `keep` answers true for; another instance's takes
// stay.
void discard_recording(RecorderSlot& slot, const KeepTake& keep = {});

}  // namespace quedra::audio
