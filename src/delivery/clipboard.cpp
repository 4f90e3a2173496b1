#include "delivery/clipboard.hpp"

#include <algorithm>
#include <chrono>
#include <thread>

#include "sys/env.hpp"
#include "sys/process.hpp"

namespace quedra::delivery {

namespace {

// wl-copy serves the clipboard until another selection replaces it, so it
// runs in its own session, detached from our process group and terminal.
// With --foreground the process we start is the one that serves (by default
// it forks a daemon we could neither see nor stop).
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

enum class Offer {
    seen,     // wl-paste read the text back (or found none, for a clear)
    unknown,  // wl-paste cannot run: nothing to see it with
    missing,  // not offered within the limit, or the writer ended first
};

// What the compositor offers now, read with wl-paste; nothing when wl-paste
// cannot run. An owner that never answers does not hold us; on a loaded
// machine wl-paste alone can take a few hundred milliseconds to start.
std::optional<sys::Completed> read_offer() {
    sys::RunOptions options;
    options.spawn.error = sys::Output::discard;
    options.limit = 1s;
    auto read = sys::run({"wl-paste", "--no-newline"}, options);
    if (!read) return std::nullopt;
    return std::move(*read);
}

// The compositor offers a new selection some time after wl-copy has its
// text (tens of milliseconds; far more on a loaded machine), and a paste in
// between would get the previous text. Polls wl-paste until it reads `text`
// (for a clear: until it finds no text) or `limit` passes. `writer`, when
// given, is the wl-copy serving the text: its end means it never will.
Offer wait_for_selection(const std::string& text, std::chrono::milliseconds limit,
                         sys::Child* writer = nullptr) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    auto pause = 5ms;
    do {
        auto read = read_offer();
        if (!read) {
            std::this_thread::sleep_for(10ms);
            return Offer::unknown;
        }
        if (read->output == text && (read->status.success() || text.empty())) return Offer::seen;
        if (text.empty() && !read->timed_out && !read->status.success()) return Offer::seen;
        if (writer) {
            auto ended = writer->try_wait();
            if (!ended || *ended) return Offer::missing;
        }
        // Polled more slowly as the wait grows, so that the reads leave the
        // compositor the time it needs.
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(40));
    } while (std::chrono::steady_clock::now() < deadline);
    return Offer::missing;
}

}  // namespace

bool is_wayland() {
    return sys::env_text("WAYLAND_DISPLAY").has_value();
}

Status write_clipboard_no_portal(const std::string& text, const ShellClipboard& shell) {
    if (is_wayland()) {
        // Text that is offered already (the same character twice, or the
        // user's text given back after its last character) needs no new
        // writer: nothing would show when that one took over, and taking the
        // selection late it would replace a later write's text.
        if (auto now = read_offer(); now && now->status.success() && now->output == text)
            return ok_status();
        if (auto wl_copy = start_wl_copy({"wl-copy", "--foreground"}, sys::Input::pipe)) {
            (void)wl_copy->write_input(text);  // one that stops reading shows below
            wl_copy->close_input();
            if (wait_for_selection(text, selection_offer_limit, &*wl_copy) == Offer::missing) {
                // Stopped here, it can never replace a later write's text.
                wl_copy->kill();
                (void)wl_copy->wait();
                return failed_status("clipboard: el compositor no ofreció el texto en " +
                                     std::to_string(selection_offer_limit.count() / 1000) + " s");
            }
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
            // The next write must not be overtaken by this clear: it has
            // acted once wl-copy has ended and nothing is offered.
            auto ended = wl_copy->wait_for(selection_offer_limit);
            if (!ended || !*ended) {
                wl_copy->kill();
                (void)wl_copy->wait();
                return;
            }
            (void)wait_for_selection("", clipboard_read_limit);
            return;
        }
    }
    (void)shell("");
}

Status copy_to_clipboard(const std::string& text, const ShellClipboard& shell) {
    return write_clipboard_no_portal(text, shell);
}

}  // namespace quedra::delivery
