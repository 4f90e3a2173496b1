#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "sys/result.hpp"

namespace quedra::audio {

// One capture device as the microphone chooser shows it: the ALSA name that
// goes to `arecord -D`, and a readable description.
struct CaptureDevice {
    std::string name;
    std::string description;
    bool operator==(const CaptureDevice&) const = default;
};

// Reads `arecord -L`: a device name at the start of a line, then its
// description on indented lines (joined with " · "). "default" is left out
// (the chooser offers the system default as its own first entry), and so is
// "null", which records nothing. Names or descriptions that are not valid
// UTF-8 or hold control characters are skipped with their device. Pure; any
// input gives a list.
std::vector<CaptureDevice> parse_capture_list(std::string_view arecord_list);

// Runs `arecord -L` and parses its output; a Spanish error text when arecord
// cannot be run or fails.
Result<std::vector<CaptureDevice>> list_capture_devices();

}  // namespace quedra::audio
