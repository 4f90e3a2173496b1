#include "delivery/clipboard.hpp"

#include <chrono>
#include <thread>

#include "sys/env.hpp"
#include "sys/process.hpp"

namespace quedra::delivery {

namespace {

// wl-copy keeps serving the clipboard after we return, so it runs in its own
// session, detached from our process group and terminal; it is never waited
// for (the process module reaps it when it ends).
std::optional<sys::Child> start_wl_copy(std::vector<std::string> argv, sys::Input input) {
    sys::SpawnOptions options;
    options.input = input;
    options.output = sys::Output::discard;
    options.error = sys::Output::discard;
    options.new_session = true;
    auto child = sys::spawn(argv, options);
    if (!child) return std::nullopt;
    return std::move(*child);
}

}  // namespace

bool is_wayland() {
    return sys::env_text("WAYLAND_DISPLAY").has_value();
}

Status write_clipboard_no_portal(const std::string& text, const ShellClipboard& shell) {
    if (is_wayland()) {
        if (auto wl_copy = start_wl_copy({"wl-copy"}, sys::Input::pipe)) {
            (void)wl_copy->write_input(text);  // a wl-copy that refuses it is not noticed
            wl_copy->close_input();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            wl_copy->release();
            return ok_status();
        }
    }
    auto written = shell(text);
    if (!written) return failed_status("clipboard: " + written.error());
    return ok_status();
}

void clear_clipboard_no_portal(const ShellClipboard& shell) {
    if (is_wayland()) {
        if (auto wl_copy = start_wl_copy({"wl-copy", "--clear"}, sys::Input::inherit)) {
            wl_copy->release();
            return;
        }
    }
    (void)shell("");
}

Status copy_to_clipboard(const std::string& text, const ShellClipboard& shell) {
    return write_clipboard_no_portal(text, shell);
}

}  // namespace quedra::delivery
