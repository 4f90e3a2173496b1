#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "delivery/clipboard.hpp"
#include "sys/result.hpp"

namespace quedra::delivery {

// The desktop's plain-text clipboard through GTK (the CLIPBOARD selection),
// as the page's clipboard.read_text / clipboard.write_text and the delivery
// commands use it. Callable from
// any thread: the work always runs on the window thread, and the caller
// waits for it. Must not be called from a thread the window thread waits for.

// Makes `text` the clipboard's content; fails when there is no display or
// the app cannot take the selection. The app then owns the selection and
// hands the text to each program that asks for it, counting every such read
// (see clipboard_read_count).
Status clipboard_write_text(const std::string& text);

// The clipboard's text, or the empty string when it holds none. Reading
// back the app's own text counts as a read.
Result<std::string> clipboard_read_text();

// Reads of the text clipboard_write_text put on the clipboard: how many times
// a program (this one included) has been handed it since the app started.
// The count only grows, across writes; a program that asks only which types
// the selection offers (TARGETS) is not counted. Any thread; does not touch
// GTK.
std::uint64_t clipboard_read_count();

// Waits until clipboard_read_count() exceeds `seen`: true then, false once
// `limit` has passed without a read. Any thread but the window thread (the
// reads are answered there).
bool wait_for_clipboard_read(std::uint64_t seen, std::chrono::milliseconds limit);

// The two above, as the delivery code takes them.
ShellClipboardReads clipboard_reads();

}  // namespace quedra::delivery
