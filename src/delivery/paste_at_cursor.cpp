#include "delivery/paste_at_cursor.hpp"

#include <chrono>
#include <thread>
#include <vector>

#include "delivery/clipboard_restore.hpp"
#include "delivery/injector.hpp"

namespace quedra::delivery {

namespace {

using namespace std::chrono_literals;

struct Attempt {
    std::vector<std::string> argv;
    const char* result;
    bool x11_only;
};

const std::vector<Attempt>& attempts() {
    static const std::vector<Attempt> table{
        {ydotool_ctrl_shift_v(), "paste:ydotool_ctrl_shift_v", false},
        {{"ydotool", "key", "29:1", "47:1", "47:0", "29:0"}, "paste:ydotool_ctrl_v", false},
        {{"xdotool", "key", "--clearmodifiers", "ctrl+shift+v"},
         "paste:xdotool_ctrl_shift_v",
         true},
        {{"xdotool", "key", "--clearmodifiers", "ctrl+v"}, "paste:xdotool_ctrl_v", true},
    };
    return table;
}

}  // namespace

Result<std::string> paste_at_cursor(const std::string& text, bool keep_in_clipboard,
                                    const ShellClipboard& shell) {
    const ClipboardSnapshot before = keep_in_clipboard ? std::nullopt : take_clipboard_snapshot();
    auto written = write_clipboard_no_portal(text, shell);
    if (!written) return Result<std::string>::failure(written.error());
    std::this_thread::sleep_for(50ms);

    // xdotool would type into the X server of XWayland, not the compositor.
    const bool wayland = is_wayland();
    for (const Attempt& attempt : attempts()) {
        if (attempt.x11_only && wayland) continue;
        if (!run_injector(attempt.argv, InjectorStdio::quiet)) continue;
        if (!keep_in_clipboard) give_back_clipboard(before, shell);
        return std::string(attempt.result);
    }
    // Nothing was pasted: the clipboard is where the user finds the text.
    return std::string("paste:fallback_no_inject_wayland=") + (wayland ? "true" : "false");
}

}  // namespace quedra::delivery
