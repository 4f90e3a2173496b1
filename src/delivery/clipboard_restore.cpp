#include "delivery/clipboard_restore.hpp"

#include <thread>

#include "delivery/desktop_clipboard.hpp"
#include "sys/process.hpp"

namespace quedra::delivery {

namespace {

// wl-paste answers at once from the compositor's selection; 2 s covers a
// source client that is slow to hand its text over, and a hung one is killed.
std::optional<ClipboardSnapshot> read_with_wl_paste() {
    sys::RunOptions options;
    options.spawn.error = sys::Output::discard;
    options.limit = std::chrono::seconds(2);
    // "text" makes wl-paste pick the selection's text type; it exits non-zero
    // when there is none (empty clipboard, an image, files).
    auto done = sys::run({"wl-paste", "--no-newline", "--type", "text"}, options);
    if (!done) return std::nullopt;  // not installed
    if (done->timed_out || !done->status.success() || done->output.empty()) {
        return ClipboardSnapshot{};
    }
    return ClipboardSnapshot{std::move(done->output)};
}

}  // namespace

ClipboardSnapshot take_clipboard_snapshot() {
    if (is_wayland()) {
        if (auto read = read_with_wl_paste()) return *read;
    }
    auto text = clipboard_read_text();
    if (!text || text->empty()) return std::nullopt;
    return *text;
}

void give_back_clipboard(const ClipboardSnapshot& before, const ShellClipboard& shell,
                         std::optional<ChordSent> chord) {
    const auto since = std::chrono::steady_clock::now();
    // Under Wayland the reads go to wl-copy (or to GTK's own Wayland
    // clipboard, which is not counted), so none would ever be seen.
    if (chord && !is_wayland()) {
        (void)chord->reads.wait_past(chord->reads_before, clipboard_read_limit);
    }
    std::this_thread::sleep_until(since + give_back_delay);
    if (before) {
        (void)write_clipboard_no_portal(*before, shell);
    } else {
        clear_clipboard_no_portal(shell);
    }
}

}  // namespace quedra::delivery
