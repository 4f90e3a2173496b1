#pragma once

// The private folder that takes are written to, and this instance's claim on
// it.
//
// The folder is "quedra" in XDG_RUNTIME_DIR: the session's runtime folder is
// the user's alone, is held in memory and goes away at logout, which suits
// recordings of the user's voice. Where XDG_RUNTIME_DIR is unset, empty,
// relative or not a private folder of the user's, it is "quedra-<uid>" in
// TMPDIR (or /tmp when TMPDIR is unset or empty).
//
// Other local users must not be able to read or redirect a take, so the
// folder must be a real directory (not a link) owned by the user with no
// group or other access. When something else sits at its place (a folder
// another user made first, a link, a folder others can open, a file), that is
// never used: a private folder beside it, "<name>-XXXXXX", takes its place,
// and the console says why. An existing private one is used again, so takes
// of an earlier run there are found.
//
// Several instances may share the folder: a second login of the same user
// has its own session bus, so an instance of its own. Each instance holds an
// exclusive flock(2) on a lock file of its own, "instance-<id>.lock", for as
// long as it runs, and puts its id in its takes' names, so that a take being
// recorded or queued by a running instance is told from one whose instance
// has ended. The lock file appears only once it is locked (it is made under a
// temporary name and linked into place), so a lock file that can be locked
// belongs to an instance that has ended.

#include <string>
#include <string_view>

#include "sys/result.hpp"

namespace quedra::audio {

// Where takes go, creating nothing: the folder chosen already, else the
// preferred folder when it is missing or private, else an existing private
// replacement beside it; empty when there is none yet.
std::string recording_dir();

// The take folder, made (mode 0700) and claimed by this instance.
struct TakeFolder {
    std::string path;
    std::string instance;  // this instance's id: six letters and digits
};

// Chooses and makes the folder when needed and takes this instance's lock in
// it; the folder and the id, or a Spanish error naming the folder.
Result<TakeFolder> claim_take_folder();

// Whether `dir` is a real directory of this user's with no group or other
// access.
bool is_private_dir(const std::string& dir);

// Why `dir` is no such private directory, in Spanish ("es un enlace", ...);
// empty when it is one.
std::string why_not_private_dir(const std::string& dir);

// This instance's id in the take folder `dir`; empty when it holds no claim
// there.
std::string own_instance(const std::string& dir);

// Whether the instance `id` of the take folder `dir` has ended: it has no
// lock file there, or nobody holds it. This instance never has. When the
// lock file cannot be looked at, the instance counts as running.
bool has_instance_ended(const std::string& dir, std::string_view id);

// Removes the lock files of the instances of `dir` that have ended.
void remove_ended_instances(const std::string& dir);

// Gives up this instance's claim (at quit): its lock file is removed.
void release_take_folder();

}  // namespace quedra::audio
