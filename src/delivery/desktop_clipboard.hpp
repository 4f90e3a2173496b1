#pragma once

#include <string>

#include "sys/result.hpp"

namespace quedra::delivery {

// The desktop's plain-text clipboard through GTK (the CLIPBOARD selection),
// as the page's clipboard.read_text / clipboard.write_text and the delivery
// commands use it. Callable from
// any thread: the work always runs on the window thread, and the caller
// waits for it. Must not be called from a thread the window thread waits for.

// Makes `text` the clipboard's content; fails when there is no display.
Status clipboard_write_text(const std::string& text);

// The clipboard's text, or the empty string when it holds none.
Result<std::string> clipboard_read_text();

}  // namespace quedra::delivery
