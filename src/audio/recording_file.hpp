#pragma once

#include <functional>
#include <string>

#include "audio/take_folder.hpp"
#include "sys/result.hpp"

namespace quedra::audio {

// Every take gets its own file, "take-<instance>-XXXXXX.wav", in the private
// take folder (take_folder.hpp), so that takes queued behind a slow
// transcription never share a file and each instance knows its own. Take
// files are created exclusively (mode 0600; arecord may write its file anew,
// which the folder keeps private all the same). Earlier versions named takes
// "take-XXXXXX.wav" (no instance) or wrote the one file "tarvo_rec.wav".
//
// The take folder lives in memory and goes at logout, so a take kept for a
// retry (a dictation not recognised, which the history lists) is moved into
// the kept-takes folder, "takes" in the app's data folder beside the
// history, which outlives logouts and reboots. Nothing but the history's own
// changes deletes a take there: the clean-ups at start and quit look only at
// the take folder.

// Claims the take folder when needed and creates a new empty take file in
// it; the file's path or a Spanish error naming the folder.
Result<std::string> new_take_file();

// Whether `path` names a take file of the take folder (of any instance, or
// of an earlier version) or of the kept-takes folder, so that only takes are
// ever deleted on request.
bool is_take_file(const std::string& path);

// Deletes a take once its transcription has ended, or once its history entry
// goes. A path that is not a take file is refused; a take already gone is
// fine.
Status discard_take(const std::string& path);

// <data home>/io.github.quedra.Desktop/takes, where kept takes go; empty
// when neither XDG_DATA_HOME nor HOME is set.
std::string kept_takes_dir();

// Moves the take `path` of the take folder into the kept-takes folder (made
// with mode 0700 when missing, used only when it is a private folder of the
// user's, as the take folder) under a new take name made there exclusively,
// and answers where it went; a take already there is answered as it is.
// Between file systems (the take folder in memory, the data folder on disk)
// it is copied to a file of its own made exclusively with mode 0600, flushed
// to disk, renamed into place and only then removed from the take folder.
// When anything fails the take stays where it was, whole, and the error says
// why.
Result<std::string> keep_take(const std::string& path);

// Answers true for a take that must stay on disk although its instance has
// ended (a take something else still refers to).
using KeepTake = std::function<bool(const std::string& path)>;

// Removes the takes that instances which have ended left behind (a crash, a
// quit in the middle of a take), and their lock files; run once at start.
// Takes of running instances, another login's included, and takes `keep`
// answers true for are left alone. Does nothing when the folder is missing
// or not private.
void remove_leftover_takes(const KeepTake& keep = {});

// For quitting: removes this instance's takes, except those `keep` answers
// true for, and gives up its claim on the folder.
void remove_own_takes(const KeepTake& keep = {});

}  // namespace quedra::audio
