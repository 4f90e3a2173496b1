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

using namespace std::chrono_literals;

// wl-copy returns before the compositor offers its selection (tens of
// milliseconds; far more on a loaded machine), and a paste in between would
// get the previous text. The write counts as done once wl-paste reads the new
// text back (or, for a clear, finds none), polled for at most
// clipboard_read_limit; without wl-paste, after a fixed 10 ms.
void wait_for_selection(const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + clipboard_read_limit;
    do {
        sys::RunOptions options;
        options.spawn.error = sys::Output::discard;
        options.limit = 250ms;  // an owner that never answers does not hold us
        auto read = sys::run({"wl-paste", "--no-newline"}, options);
        if (!read) {
            std::this_thread::sleep_for(10ms);
            return;
        }
        if (read->output == text && (read->status.success() || text.empty())) return;
        if (text.empty() && !read->timed_out && !read->status.success()) return;  // cleared
        std::this_thread::sleep_for(5ms);
    } while (std::chrono::steady_clock::now() < deadline);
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
            wl_copy->release();
            wait_for_selection(text);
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
            // The next write must not be overtaken by this clear.
            wait_for_selection("");
            return;
        }
    }
    (void)shell("");
}

Status copy_to_clipboard(const std::string& text, const ShellClipboard& shell) {
    return write_clipboard_no_portal(text, shell);
}

}  // namespace quedra::delivery
