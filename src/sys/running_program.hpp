#pragma once

// Which file stands for the running program: the one an update replaces and
// the start-at-login entry starts.

#include <filesystem>
#include <optional>

namespace quedra::sys {

// The AppImage that runs this process. The AppImage runtime names its image
// in APPIMAGE and its mount in APPDIR and passes both to every program
// started from inside it, so they count only when the running executable
// lies inside APPDIR; otherwise this is a plain executable started by some
// other AppImage (a terminal, an editor). Nothing when not an AppImage.
std::optional<std::filesystem::path> running_appimage();

// The same rule with its inputs given: APPIMAGE, APPDIR (nullptr when unset)
// and the running executable.
std::optional<std::filesystem::path> appimage_of(const char* appimage, const char* appdir,
                                                 const std::filesystem::path& executable);

// The running AppImage, else the running executable (empty when unknown).
std::filesystem::path running_program();

}  // namespace quedra::sys
