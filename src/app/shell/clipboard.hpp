#pragma once

#include <string>

#include "sys/result.hpp"

namespace quedra::app::shell {

// The shell's plain-text clipboard (GTK's CLIPBOARD selection). Callable from
// any thread: the work always runs on the window thread, and the caller
// waits for it. Must not be called from a thread the window thread waits for.

// Makes `text` the clipboard's content; fails when there is no display.
Status clipboard_write_text(const std::string& text);

// The clipboard's text, or the empty string when it holds none.
Result<std::string> clipboard_read_text();

}  // namespace quedra::app::shell
