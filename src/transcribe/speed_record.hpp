#pragma once

// How fast each model recognises on this computer: for every dictation
// recognised with the model already held, the take's audio seconds and the
// seconds from the end of the take to its text (see transcribe_local). The
// last samples of each model live in <data directory>/quedra/model_speed.json.
//
// One dictation is one sample, whatever number of recognitions it took: the
// parts recognised at its pauses run while the user still speaks, and what
// the user waits for is the time after release, the rest's recognition
// (after a part still running). So the figure says what a user waits after
// speaking; a cold dictation (the model loaded for it, or downloaded) says
// more about the disk and the network than about the model, and is left
// out.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quedra::transcribe {

struct SpeedSample {
    double audio_seconds = 0;  // the whole take
    double seconds = 0;        // from release to text
};

// Samples kept per model: the figure follows a computer that got faster or
// busier within a few days of use.
inline constexpr std::size_t speed_samples_kept = 20;

// Takes shorter than this are not recorded: their wait is mostly the
// recogniser's fixed cost, and scaled up to 5 s it would overstate the wait.
inline constexpr double shortest_sampled_take = 1.0;

// The seconds a 5 s dictation takes: the median of the samples'
// seconds-per-audio-second, times 5. The median keeps one odd slow
// recognition (another program busy, the computer waking up) from moving
// the figure. Nothing without samples.
std::optional<double> seconds_for_5s(const std::vector<SpeedSample>& samples);

// <data directory>/quedra/model_speed.json; nothing without a data directory.
std::optional<std::filesystem::path> speed_record_path();

// The samples of every model in the record at `file`. A missing file is an
// empty record; a damaged one (not the record's JSON) is moved aside to
// <file>.damaged, replacing an older one, and counts as empty. Never fails.
std::map<std::string, std::vector<SpeedSample>> read_speed_record(
    const std::filesystem::path& file);

// Adds a sample of `model` to the record at `file`, keeping its last
// speed_samples_kept, and writes it to a temporary file renamed over the
// old one. A take shorter than shortest_sampled_take or a sample that is not
// a positive time is not recorded; a write failure only costs the sample
// (logged).
void record_speed(const std::filesystem::path& file, const std::string& model, SpeedSample sample);

// The same on the data folder's record; nothing without a data directory.
void record_speed(const std::string& model, SpeedSample sample);

// seconds_for_5s for every model of the data folder's record that has one.
std::map<std::string, double> measured_seconds_for_5s();

}  // namespace quedra::transcribe
