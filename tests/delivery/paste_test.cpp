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
    const char* ydotool;              // nullptr: not installed; else its failure mode
    const char* wtype;                // nullptr: not installed; "real" or a failure mode
    std::vector<Injector> injectors;  // empty: the session's
    bool keep;
    PasteChord chord;
    std::string result;
    Strings runs;
    bool text_stays;  // the text is on the clipboard afterwards
};

class Paste : public Desktop {};

const std::string kWtypePlain = "wtype -M ctrl -k v -m ctrl";

// Nothing has the focus on the test desktop here, so the automatic chord is
// Ctrl+V; the chord tests paste into a focused window. XTEST is the real one
// of the test desktop's Xvfb; ydotool cannot run here (no /dev/uinput), so
// it is a stand-in; the real wtype runs on weston, which lacks the
// virtual-keyboard protocol, so it fails there as on GNOME and KDE.
TEST_F(Paste, AttemptsTheirOrderAndWhatStaysOnTheClipboard) {
    const std::string fallback_x11 = "paste:fallback_no_inject_wayland=false";
    const auto automatic = PasteChord::automatic;
    const auto shift_v = PasteChord::ctrl_shift_v;
    const std::vector<Injector> only_ydotool{Injector::ydotool};
    const PasteCase cases[] = {
        {"X11: XTEST sends the chord, ydotool never runs",
         false,
         "",
         nullptr,
         {},
         false,
         shift_v,
         "paste:xtest_ctrl_shift_v",
         {},
         false},
        {"X11: Shift+Insert through XTEST",
         false,
         "",
         nullptr,
         {},
         true,
         PasteChord::shift_insert,
         "paste:xtest_shift_insert",
         {},
         true},
        {"X11 without XTEST: ydotool",
         false,
         "",
         nullptr,
         only_ydotool,
         false,
         shift_v,
         "paste:ydotool_ctrl_shift_v",
         {kShift},
         false},
        {"X11, every injector fails: the text stays although not asked to",
         false,
         "all",
         nullptr,
         only_ydotool,
         false,
         shift_v,
         fallback_x11,
         {kShift},
         true},
        {"X11, no injector installed",
         false,
         nullptr,
         nullptr,
         only_ydotool,
         false,
         automatic,
         fallback_x11,
         {},
         true},
        {"Wayland never uses XTEST; without wtype, ydotool",
         true,
         "",
         nullptr,
         {},
         false,
         automatic,
         "paste:ydotool_ctrl_v",
         {kPlain},
         false},
        {"Wayland, wtype works: ydotool never runs",
         true,
         "",
         "",
         {},
         true,
         automatic,
         "paste:wtype_ctrl_v",
         {kWtypePlain},
         true},
        {"Wayland, wtype cannot reach the compositor: ydotool",
         true,
         "",
         "real",
         {},
         true,
         automatic,
         "paste:ydotool_ctrl_v",
         {kWtypePlain, kPlain},
         true},
        {"Wayland, every injector fails",
         true,
         "all",
         "real",
         {},
         false,
         shift_v,
         "paste:fallback_no_inject_wayland=true",
         {"wtype -M ctrl -M shift -k v -m shift -m ctrl", kShift},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(bin / "log");
        std::filesystem::remove(bin / "ydotool");
        std::filesystem::remove(bin / "wtype");
        std::filesystem::remove(bin / "wl-copy");
        std::filesystem::remove(bin / "wl-paste");
        wayland.emplace("WAYLAND_DISPLAY", std::nullopt);
        if (c.wayland) {
            use_wayland();
            provide("wl-copy");
            provide("wl-paste");  // as wl-clipboard ships them: the write sees its offer
        }
        if (c.ydotool) stand_in("ydotool", c.ydotool);
        if (c.wtype) stand_in("wtype", c.wtype, std::string(c.wtype) == "real");
        const std::string text = "Hola, ¿qué tal? 😀";

        auto [result, after] = on_worker([&] {
            (void)shell("");  // no text before: an emptied clipboard afterwards
            // A paste under Wayland waits for its clear.
            auto r = paste_at_cursor(text, c.keep, shell, reads, c.chord, c.injectors);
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

// The paste lands in a real window, with copy-to-clipboard off, through
// XTEST alone: no injector program is on the PATH. ydotool cannot run here
// (no /dev/uinput), and no compositor here offers wtype's protocol, so no
// Wayland case lands in a window on this machine. A GTK 3 entry pastes only
// on Ctrl+V (and Shift+Insert), which the automatic chord sends to a window
// that is not a terminal's, so a wrong chord lands nothing.
TEST_F(Paste, LandsInTheFocusedWindowUnderX11WithCopyOff) {
    const struct {
        const char* name;
        bool ctrl_shift_v;  // the window pastes on Ctrl+Shift+V too, as terminals do
        PasteChord chord;
        std::string result;
    } cases[] = {
        {"a terminal-like window takes Ctrl+Shift+V", true, PasteChord::ctrl_shift_v,
         "paste:xtest_ctrl_shift_v"},
        {"a GTK entry takes Ctrl+V", false, PasteChord::automatic, "paste:xtest_ctrl_v"},
        {"Shift+Insert", false, PasteChord::shift_insert, "paste:xtest_shift_insert"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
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
        return paste_at_cursor("", true, shell, reads, PasteChord::automatic, {Injector::ydotool});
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
    on_worker([&] {
        return paste_at_cursor("x", true, shell, reads, PasteChord::automatic, {Injector::ydotool});
    });
    ASSERT_EQ(injections().size(), 1u);
    EXPECT_EQ(injections()[0].stdout_to.rfind("pipe:", 0), 0u) << injections()[0].stdout_to;
}

TEST_F(Paste, HungInjectorIsKilledAfterTenSeconds) {
    stand_in("ydotool", "hang-shift");
    const auto t0 = Clock::now();
    auto r = on_worker([&] {
        return paste_at_cursor("x", true, shell, reads, PasteChord::ctrl_shift_v,
                               {Injector::ydotool, Injector::xtest});
    });
    const auto took = Clock::now() - t0;
    EXPECT_EQ(*r, "paste:xtest_ctrl_shift_v");
    EXPECT_GE(took, 10s);
    EXPECT_LT(took, 30s);
    EXPECT_TRUE(testenv::wait_until([] { return testenv::children_of_self().empty(); }));
}

}  // namespace
}  // namespace quedra::delivery
