#pragma once

// The user's base directories as the XDG base-directory rules name them,
// read afresh from the environment at every call. A variable that is unset,
// empty or holds a relative path counts as not set.

#include <filesystem>
#include <optional>

namespace quedra::sys {

// $XDG_DATA_HOME, else $HOME/.local/share; nothing when neither is set.
std::optional<std::filesystem::path> data_home();

// $XDG_CACHE_HOME, else $HOME/.cache; nothing when neither is set.
std::optional<std::filesystem::path> cache_home();

// $XDG_RUNTIME_DIR, else the cache home (as GLib does); nothing when none of
// them is set.
std::optional<std::filesystem::path> runtime_dir();

// The path of the program this process runs (/proc/self/exe), or an empty
// path when the system does not tell.
std::filesystem::path running_executable();

}  // namespace quedra::sys
