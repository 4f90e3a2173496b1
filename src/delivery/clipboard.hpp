#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "sys/result.hpp"

namespace quedra::delivery {

// The shell's plain-text clipboard facility: writes a string to the desktop
// clipboard from within the application; success or the facility's
// description of the failure. The app passes clipboard_write_text
// (desktop_clipboard.hpp).
using ShellClipboard = std::function<Status(const std::string& text)>;

// What the shell's facility knows about programs reading the text it wrote:
// `count` is how many reads there have been so far (it only grows);
// `wait_past(seen, limit)` returns true once the count exceeds `seen`, false
// when `limit` passes first. Only meaningful where the facility itself serves
// the selection (X11). The app passes clipboard_reads()
// (desktop_clipboard.hpp).
struct ShellClipboardReads {
    std::function<std::uint64_t()> count;
    std::function<bool(std::uint64_t seen, std::chrono::milliseconds limit)> wait_past;
};

// How long, under X11, a delivery waits for the focused application to read
// the text it was sent a paste chord for. An application reads the selection
// when it handles the keystroke; a busy one (a large editor, a browser tab, a
// loaded machine) can take several hundred milliseconds, as give_back_delay
// (clipboard_restore.hpp) allows for. Two seconds is over three times that,
// so only an application that is hung, or a focus that takes no paste at all
// (the desktop, a window without a text field), goes unread that long.
inline constexpr std::chrono::milliseconds clipboard_read_limit{2000};

// How long, under Wayland, a clipboard write waits for the compositor to
// offer the new text. Tens of milliseconds as a rule; seconds only on a
// machine so loaded that the write had better fail than land late.
inline constexpr std::chrono::milliseconds selection_offer_limit{10000};

// Whether the session counts as Wayland: WAYLAND_DISPLAY set (empty
// included) and valid UTF-8. Read at every call.
bool is_wayland();

// Puts text (its UTF-8 bytes, unchanged) on the clipboard. Under Wayland
// wl-copy takes it on its standard input and keeps serving it after we
// return, and the write returns once wl-paste reads the new text back; when
// the compositor has not offered it within selection_offer_limit (or wl-copy
// ended first) that wl-copy is stopped and the write fails with "clipboard:
// el compositor no ofreció el texto en 10 s". Without wl-paste the write cannot
// be seen and counts as done. Otherwise, or when wl-copy cannot be started,
// the shell's facility writes it; its failure is "clipboard: {error}".
Status write_clipboard_no_portal(const std::string& text, const ShellClipboard& shell);

// Empties the clipboard: `wl-copy --clear` under Wayland (waiting for it to
// end, at most selection_offer_limit, then at most clipboard_read_limit until
// the compositor offers no text), else (or when
// wl-copy cannot be started) the empty string through the facility. Never
// fails; every error is ignored.
void clear_clipboard_no_portal(const ShellClipboard& shell);

// The copy_to_clipboard command: a write and nothing else.
Status copy_to_clipboard(const std::string& text, const ShellClipboard& shell);

}  // namespace quedra::delivery
