#pragma once

#include <string>

#include "sys/result.hpp"

namespace quedra::audio {

// The one recording file: "tarvo_rec.wav" in a private per-user directory
// ("quedra-<uid>") inside TMPDIR, or /tmp when TMPDIR is unset or empty. The
// text is the same for every recording while TMPDIR does not change.
//
// The directory keeps other local users from pre-creating or linking the
// file to read or redirect the user's voice: it is made with mode 0700 and,
// before every use, must be a real directory (not a link) owned by the user
// with no group or other access.
std::string recording_dir();
std::string recording_path();

// Creates the private directory when missing and checks it; the path (as
// text, invalid UTF-8 replaced) or a Spanish error naming the directory.
Result<std::string> prepare_recording_path();

}  // namespace quedra::audio
