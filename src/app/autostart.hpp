#pragma once

#include <filesystem>
#include <string>

#include "sys/result.hpp"

namespace quedra::app::autostart {

// Start at login through an XDG autostart entry:
// ~/.config/autostart/{product}.desktop. Enabled while the file exists.

std::filesystem::path entry_path();  // under $HOME (else the passwd home)
bool is_enabled();
// Writes the entry for the program at exe (by default the running one: its
// AppImage when it runs from one, see sys::running_program), creating the
// directory when it is missing. An entry that already has exactly this text
// is left alone; any other is replaced.
Status enable(const std::filesystem::path& exe = {});
Status disable();

// The entry file's text, one line per field, in the fixed order.
std::string entry_text(const std::string& product, const std::string& exe_path);
// The Exec value for a path: the path itself when it is plain, else quoted and
// escaped as the Desktop Entry specification requires.
std::string exec_value(const std::string& exe_path);

}  // namespace quedra::app::autostart
