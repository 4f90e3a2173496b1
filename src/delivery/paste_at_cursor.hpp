#pragma once

#include <string>

#include "delivery/clipboard.hpp"
#include "sys/result.hpp"

namespace quedra::delivery {

// Puts text on the clipboard and simulates one paste keystroke, trying in
// order ydotool Ctrl+Shift+V, ydotool Ctrl+V and, outside Wayland only,
// xdotool Ctrl+Shift+V and Ctrl+V. Answers "paste:<injector>_<keys>" for the
// first that worked, or "paste:fallback_no_inject_wayland=true|false" when
// none did. After a successful paste the clipboard is emptied unless
// keep_in_clipboard; after a fallback the text always stays there, since the
// user has no other copy of it. Fails only when the clipboard write fails
// (its "clipboard: " text), and then runs no injector.
Result<std::string> paste_at_cursor(const std::string& text, bool keep_in_clipboard,
                                    const ShellClipboard& shell);

}  // namespace quedra::delivery
