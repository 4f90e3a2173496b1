#pragma once

#include <string>

#include "sys/result.hpp"

namespace quedra::audio {

// Every take gets its own file, "take-XXXXXX.wav", in a private per-user
// directory ("quedra-<uid>") inside TMPDIR, or /tmp when TMPDIR is unset or
// empty. Takes queued behind a slow transcription so never share a file.
//
// The directory keeps other local users from pre-creating or linking a file
// to read or redirect the user's voice: it is made with mode 0700 and, before
// every use, must be a real directory (not a link) owned by the user with no
// group or other access. Take files are created exclusively (mode 0600; arecord
// may write its file anew, which the directory keeps private all the same).
std::string recording_dir();

// Creates the private directory when missing, checks it, and creates a new
// empty take file in it; the file's path or a Spanish error naming the
// directory.
Result<std::string> new_take_file();

// Whether `path` names a take file of the recording directory (as
// new_take_file spells it), so that only takes are ever deleted on request.
bool is_take_file(const std::string& path);

// Deletes a take once its transcription has ended. A path that is not a take
// file is refused; a take already gone is fine.
Status discard_take(const std::string& path);

// Removes the take files a crash left behind; run once at start, before any
// take. Does nothing when the directory is missing or not private.
void remove_leftover_takes();

}  // namespace quedra::audio
