#include <chrono>

#include "delivery/desktop.hpp"
#include "delivery/paste_at_cursor.hpp"

namespace quedra::delivery {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Strings = std::vector<std::string>;

struct PasteCase {
    const char* name;
    bool wayland;
    const char* ydotool;  // nullptr: not installed; else its failure mode
    const char* xdotool;  // nullptr: not installed; "real" or a failure mode
    bool keep;
    PasteChord chord;
    std::string result;
    Strings runs;
    bool text_stays;  // the text is on the clipboard afterwards
};

class Paste : public Desktop {};

// Nothing has the focus on the test desktop here, so the automatic chord is
// Ctrl+V; the chord tests paste into a focused window.
TEST_F(Paste, AttemptsTheirOrderAndWhatStaysOnTheClipboard) {
    const std::string fallback_x11 = "paste:fallback_no_inject_wayland=false";
    const auto automatic = PasteChord::automatic;
    const auto shift_v = PasteChord::ctrl_shift_v;
    const PasteCase cases[] = {
        {"X11, ydotool works: one run",
         false,
         "",
         "real",
         false,
         shift_v,
         "paste:ydotool_ctrl_shift_v",
         {kShift},
         false},
        {"X11, ydotool fails: xdotool sends the same chord",
         false,
         "all",
         "real",
         true,
         automatic,
         "paste:xdotool_ctrl_v",
         {kPlain, kXPlain},
         true},
        {"X11, no ydotool: the real xdotool",
         false,
         nullptr,
         "real",
         false,
         shift_v,
         "paste:xdotool_ctrl_shift_v",
         {kXShift},
         false},
        {"X11, Shift+Insert through xdotool",
         false,
         "all",
         "real",
         true,
         PasteChord::shift_insert,
         "paste:xdotool_shift_insert",
         {"ydotool key 42:1 110:1 110:0 42:0", "xdotool key --clearmodifiers shift+Insert"},
         true},
        {"X11, no injector keeps the text although not asked to",
         false,
         nullptr,
         nullptr,
         false,
         automatic,
         fallback_x11,
         {},
         true},
        {"X11, every injector fails",
         false,
         "all",
         "all",
         false,
         shift_v,
         fallback_x11,
         {kShift, kXShift},
         true},
        {"Wayland never runs xdotool",
         true,
         "all",
         "real",
         false,
         automatic,
         "paste:fallback_no_inject_wayland=true",
         {kPlain},
         true},
        {"Wayland, ydotool works",
         true,
         "",
         "real",
         true,
         shift_v,
         "paste:ydotool_ctrl_shift_v",
         {kShift},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(bin / "log");
        std::filesystem::remove(bin / "ydotool");
        std::filesystem::remove(bin / "xdotool");
        std::filesystem::remove(bin / "wl-copy");
        wayland.emplace("WAYLAND_DISPLAY", std::nullopt);
        if (c.wayland) {
            use_wayland();
            provide("wl-copy");
        }
        if (c.ydotool) stand_in("ydotool", c.ydotool);
        if (c.xdotool) stand_in("xdotool", c.xdotool, std::string(c.xdotool) == "real");
        const std::string text = "Hola, ¿qué tal? 😀";

        auto [result, after] = on_worker([&] {
            (void)shell("");  // no text before: an emptied clipboard afterwards
            auto r = paste_at_cursor(text, c.keep, shell, reads, c.chord);  // waits for the clear
            return std::pair(r, clipboard_text());
        });
        ASSERT_TRUE(result) << result.error();
        EXPECT_EQ(*result, c.result);
        EXPECT_EQ(injected_args(), c.runs);
        for (const auto& i : injections()) EXPECT_EQ(i.clipboard, text) << i.args;
        if (c.text_stays) {
            EXPECT_EQ(after, text);
        } else if (!c.wayland) {
            // Weston's own clipboard manager restores a cleared selection, so
            // an emptied clipboard can be seen only under X11.
            EXPECT_EQ(after, "");
        }
    }
}

// The paste lands in a real window, with copy-to-clipboard off. Under X11
// the real xdotool presses the keys; ydotool cannot run here (no
// /dev/uinput), so it is not installed, and for the same reason no Wayland
// case lands in a window on this machine. A GTK 3 entry pastes only on
// Ctrl+V, which the automatic chord sends to a window that is not a
// terminal's; the stand-in refuses Ctrl+Shift+V there, so a wrong chord fails.
TEST_F(Paste, LandsInTheFocusedWindowUnderX11WithCopyOff) {
    const struct {
        const char* name;
        bool ctrl_shift_v;  // the window pastes on Ctrl+Shift+V too, as terminals do
        const char* xdotool;
        PasteChord chord;
        std::string result;
    } cases[] = {
        {"a terminal-like window takes Ctrl+Shift+V", true, "", PasteChord::ctrl_shift_v,
         "paste:xdotool_ctrl_shift_v"},
        {"a GTK entry takes Ctrl+V", false, "shift", PasteChord::automatic, "paste:xdotool_ctrl_v"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(bin / "log");
        stand_in("xdotool", c.xdotool, true);
        EntryWindow entry(c.ctrl_shift_v);
        ASSERT_EQ(entry.failure(), "");
        const std::string text = "Hola, ¿qué tal? 😀";
        auto r = on_worker([&] { return paste_at_cursor(text, false, shell, reads, c.chord); });
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(*r, c.result);
        EXPECT_EQ(entry.wait_for_text(text), text);
        // Copy-to-clipboard is off: the text did not stay behind.
        EXPECT_EQ(on_worker([&] { return clipboard_text(); }), "");
    }
}

TEST_F(Paste, EmptyTextIsStillWrittenAndPasted) {
    stand_in("ydotool");
    auto r = on_worker([&] {
        (void)shell("before");
        return paste_at_cursor("", true, shell, reads);
    });
    EXPECT_EQ(*r, "paste:ydotool_ctrl_v");
    ASSERT_EQ(injections().size(), 1u);
    EXPECT_EQ(injections()[0].clipboard, "");
}

TEST_F(Paste, ClipboardFailureRunsNoInjector) {
    stand_in("ydotool");
    auto r = on_worker([&] {
        return paste_at_cursor(
            "x", false,
            [](const std::string&) {
                return failed_status("no hay pantalla para el portapapeles");
            },
            reads);
    });
    EXPECT_EQ(r.error(), "clipboard: no hay pantalla para el portapapeles");
    EXPECT_TRUE(injections().empty());
}

TEST_F(Paste, InjectorOutputIsCapturedNotInherited) {
    stand_in("ydotool");
    on_worker([&] { return paste_at_cursor("x", true, shell, reads); });
    ASSERT_EQ(injections().size(), 1u);
    EXPECT_EQ(injections()[0].stdout_to.rfind("pipe:", 0), 0u) << injections()[0].stdout_to;
}

TEST_F(Paste, HungInjectorIsKilledAfterTenSeconds) {
    stand_in("ydotool", "hang-shift");
    stand_in("xdotool");
    const auto t0 = Clock::now();
    auto r = on_worker(
        [&] { return paste_at_cursor("x", true, shell, reads, PasteChord::ctrl_shift_v); });
    const auto took = Clock::now() - t0;
    EXPECT_EQ(*r, "paste:xdotool_ctrl_shift_v");
    EXPECT_GE(took, 10s);
    EXPECT_LT(took, 30s);
    EXPECT_TRUE(testenv::wait_until([] { return testenv::children_of_self().empty(); }));
}

}  // namespace
}  // namespace quedra::delivery
