// The user's clipboard given back after an automatic delivery with "copy to
// clipboard" off, on the test desktop's real clipboards: X11 (Xvfb, set and
// read with xclip) and Wayland (weston, set with wl-copy, read with
// wl-paste). ydotool is a stand-in (no /dev/uinput here) that logs what the
// clipboard held when it "pasted", or presses the keys with the real xdotool
// in the entry window of tests/tools.
#include <chrono>

#include "delivery/clipboard_restore.hpp"
#include "delivery/desktop.hpp"
#include "delivery/paste_at_cursor.hpp"
#include "delivery/type_text_typewriter.hpp"

namespace quedra::delivery {
namespace {

using namespace std::chrono_literals;

enum class Before { text, image, empty };
enum class Command { paste, typewriter };

class ClipboardGivenBack : public Desktop {
  protected:
    const std::string previous = "lo que copié antes ✓";
    const std::string dictated = "dictado";

    // Another program owns the clipboard, as when the user copied in another
    // application. Call on the worker.
    void set_before(Before before) {
        const bool wl = wayland_set();
        sys::RunOptions options;
        options.spawn.input = sys::Input::pipe;
        options.spawn.output = sys::Output::discard;
        options.spawn.error = sys::Output::discard;
        std::vector<std::string> argv;
        switch (before) {
            case Before::text:
                options.input = previous;
                argv = wl ? std::vector<std::string>{"/usr/bin/wl-copy"}
                          : std::vector<std::string>{"/usr/bin/xclip", "-selection", "clipboard",
                                                     "-i"};
                break;
            case Before::image:
                options.input = std::string("\x89PNG\r\n\x1a\n", 8) + "not really pixels";
                argv =
                    wl ? std::vector<std::string>{"/usr/bin/wl-copy", "--type", "image/png"}
                       : std::vector<std::string>{"/usr/bin/xclip", "-selection", "clipboard", "-t",
                                                  "image/png",      "-i"};
                break;
            case Before::empty:
                (void)shell("");
                return;
        }
        ASSERT_TRUE(sys::run(argv, options));
        // wl-copy and xclip serve from a background copy: wait until it does.
        if (before == Before::text) {
            ASSERT_TRUE(testenv::wait_until([&] { return clipboard_text() == previous; }));
        } else {
            ASSERT_TRUE(testenv::wait_until(
                [&] { return clipboard_types().find("image/png") != std::string::npos; }));
        }
    }

    // Through the ydotool stand-in alone, which shows when the keys went out.
    Result<std::string> deliver(Command command, bool keep) {
        const auto chord = PasteChord::automatic;
        const std::vector<Injector> ydotool{Injector::ydotool};
        return command == Command::paste
                   ? paste_at_cursor(dictated, keep, shell, reads, chord, ydotool)
                   : type_text_typewriter(dictated, 0, keep, shell, reads, chord, ydotool);
    }
};

TEST_F(ClipboardGivenBack, WhatTheClipboardHoldsAfterADelivery) {
    const struct {
        const char* name;
        bool wayland;
        Command command;
        Before before;
        bool keep;
        std::string after;  // "<previous>" / "<dictated>" or a literal
    } cases[] = {
        {"X11 paste, copy off: previous text back", false, Command::paste, Before::text, false,
         "<previous>"},
        {"X11 typewriter, copy off: previous text back", false, Command::typewriter, Before::text,
         false, "<previous>"},
        {"X11 paste, copy on: dictated text stays", false, Command::paste, Before::text, true,
         "<dictated>"},
        {"X11 typewriter, copy on: dictated text stays", false, Command::typewriter, Before::text,
         true, "<dictated>"},
        {"X11 paste over an image: emptied", false, Command::paste, Before::image, false, ""},
        {"X11 typewriter over an empty clipboard: emptied", false, Command::typewriter,
         Before::empty, false, ""},
        {"Wayland paste, copy off: previous text back", true, Command::paste, Before::text, false,
         "<previous>"},
        {"Wayland typewriter, copy off: previous text back", true, Command::typewriter,
         Before::text, false, "<previous>"},
        {"Wayland paste, copy on: dictated text stays", true, Command::paste, Before::text, true,
         "<dictated>"},
        {"Wayland typewriter, copy on: dictated text stays", true, Command::typewriter,
         Before::text, true, "<dictated>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(bin / "log");
        use_session(c.wayland);
        stand_in("ydotool");
        const std::string expected = c.after == "<previous>"   ? previous
                                     : c.after == "<dictated>" ? dictated
                                                               : c.after;
        auto [r, after] = on_worker([&] {
            set_before(c.before);
            auto delivered = deliver(c.command, c.keep);
            // wl-copy takes the selection a moment after it was started.
            testenv::wait_until([&] { return clipboard_text() == expected; }, 3s);
            return std::pair(delivered, clipboard_text());
        });
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(after, expected);
        // The target pasted the dictation, never the user's text. (Under
        // Wayland a character's wl-copy may not own the selection yet when
        // the next keystroke comes, so there only the paste is checked.)
        const auto runs = injections();
        ASSERT_FALSE(runs.empty());
        if (c.command == Command::paste) {
            EXPECT_EQ(runs[0].clipboard, dictated);
        } else if (!c.wayland) {
            std::string pasted;
            for (const auto& i : runs) pasted += i.clipboard;
            EXPECT_EQ(pasted, dictated);
        }
    }
}

// When the user's text comes back, timed from the key press that the
// ydotool stand-in logs (ydotool cannot run here: no /dev/uinput). Under X11
// the app sees who reads its text: it gives back once the target has read
// the dictation after the key, never before give_back_delay (a clipboard
// manager's read proves nothing), and after clipboard_read_limit when
// nothing reads. Under Wayland reads cannot be seen, so give_back_delay alone.
TEST_F(ClipboardGivenBack, WaitsUntilTheTargetHasReadTheDictation) {
    using ms = std::chrono::milliseconds;
    const struct {
        const char* name;
        bool wayland;
        // What the stand-in does once it has logged the press.
        std::string keys;
        ms window_reads_after;  // 0: no window; else the entry window's read delay
        bool read;              // someone reads: xclip's file or the window's entry
        ms least;               // key press to the paste's return
        ms most;  // below clipboard_read_limit: the read, not the limit, ended the wait
    } cases[] = {
        {"X11, read 300 ms after the key: held for the least delay still", false,
         "( /bin/sleep 0.3; /usr/bin/xclip -o -selection clipboard > \"$STUB_DIR/read\" ) "
         ">/dev/null 2>&1 &",
         0ms, true, give_back_delay, clipboard_read_limit},
        // The real xdotool presses Ctrl+V in the entry window, which asks for
        // the clipboard a second after the key: past give_back_delay.
        {"X11, a window that reads 1000 ms after the key gets the dictation", false,
         "exec /usr/bin/xdotool key --clearmodifiers ctrl+v", 1000ms, true, 1000ms,
         clipboard_read_limit},
        {"X11, nothing reads: given back after the read limit", false, "exit 0", 0ms, false,
         clipboard_read_limit, clipboard_read_limit + 5s},
        {"Wayland, nothing reads: given back after the least delay", true, "exit 0", 0ms, false,
         give_back_delay, clipboard_read_limit},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(bin / "read");
        std::filesystem::remove(bin / "pressed");
        use_session(c.wayland);
        testenv::write_script(bin.path(), "ydotool",
                              "/bin/date +%s%N > \"$STUB_DIR/pressed\"\n" + c.keys);
        std::optional<EntryWindow> window;
        if (c.window_reads_after > 0ms) {
            window.emplace(false, c.window_reads_after);
            ASSERT_EQ(window->failure(), "");
        }
        long long returned_ns = 0;
        auto [r, after] = on_worker([&] {
            set_before(Before::text);
            auto delivered = deliver(Command::paste, false);
            returned_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                              std::chrono::system_clock::now().time_since_epoch())
                              .count();
            // wl-copy takes the selection a moment after it was started.
            testenv::wait_until([&] { return clipboard_text() == previous; }, 3s);
            return std::pair(delivered, clipboard_text());
        });
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(after, previous);
        // The target got the dictation, not the user's old text.
        if (c.read && window) {
            EXPECT_EQ(window->wait_for_text(dictated), dictated);
        } else if (c.read) {
            EXPECT_TRUE(
                testenv::wait_until([&] { return !testenv::read_file(bin / "read").empty(); }));
            EXPECT_EQ(testenv::read_file(bin / "read"), dictated);
        }
        ASSERT_FALSE(testenv::read_file(bin / "pressed").empty());
        const long long pressed_ns = std::stoll(testenv::read_file(bin / "pressed"));
        const auto held = std::chrono::nanoseconds(returned_ns - pressed_ns);
        EXPECT_GE(held, c.least);
        EXPECT_LT(held, c.most);
    }
}

}  // namespace
}  // namespace quedra::delivery
