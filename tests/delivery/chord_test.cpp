// The paste chord chosen for the focused application, sent into a real GTK
// window of ours on the test desktop (X11: Xvfb, no window manager; the
// window takes the focus itself) through XTEST, the session's first
// injector under X11. ydotool cannot run here (no /dev/uinput): where a case
// watches the chord an injector program was given, it is a stand-in.
#include "delivery/desktop.hpp"
#include "delivery/entry_window.hpp"
#include "delivery/paste_at_cursor.hpp"
#include "delivery/paste_chord.hpp"
#include "delivery/type_text_typewriter.hpp"

namespace quedra::delivery {
namespace {

using Strings = std::vector<std::string>;

TEST(PasteChord, TerminalClassesAreKnownWithoutLetterCase) {
    const std::pair<const char*, bool> cases[] = {
        {"XTerm", true},
        {"Gnome-terminal", true},
        {"kitty", true},
        {"Alacritty", true},
        {"org.gnome.Console", true},
        {"konsole", true},
        {"URxvt", true},
        {"foot", true},
        {"Gedit", false},
        {"firefox", false},
        {"libreoffice-writer", false},
        {"", false},
        {"terminal-ish", false},
        {"xterm ", false},
    };
    for (const auto& [cls, terminal] : cases) EXPECT_EQ(is_terminal_class(cls), terminal) << cls;
}

TEST(PasteChord, SettingNames) {
    EXPECT_EQ(paste_chord_from_name("auto"), PasteChord::automatic);
    EXPECT_EQ(paste_chord_from_name("ctrl_v"), PasteChord::ctrl_v);
    EXPECT_EQ(paste_chord_from_name("ctrl_shift_v"), PasteChord::ctrl_shift_v);
    EXPECT_EQ(paste_chord_from_name("shift_insert"), PasteChord::shift_insert);
    EXPECT_EQ(paste_chord_from_name("Ctrl+V"), std::nullopt);
    EXPECT_EQ(paste_chord_from_name(""), std::nullopt);
}

class PasteIntoWindow : public Desktop {};

struct WindowCase {
    const char* name;
    const char* window_class;
    PasteChord setting;
    std::string result;
    std::string key;  // what the window received
    bool lands;       // the text is in the entry afterwards
};

TEST_F(PasteIntoWindow, ChordFollowsTheFocusedApplicationOrTheSetting) {
    const WindowCase cases[] = {
        // GTK text fields do not paste on Ctrl+Shift+V: this is the case that
        // answered "ok" with nothing pasted.
        {"a GTK window: Ctrl+V, and the text lands", "Gedit", PasteChord::automatic,
         "paste:xtest_ctrl_v", "ctrl+v", true},
        {"a terminal's class: Ctrl+Shift+V", "XTerm", PasteChord::automatic,
         "paste:xtest_ctrl_shift_v", "ctrl+shift+v", false},
        {"another terminal's class", "kitty", PasteChord::automatic, "paste:xtest_ctrl_shift_v",
         "ctrl+shift+v", false},
        {"the setting wins over the class", "XTerm", PasteChord::ctrl_v, "paste:xtest_ctrl_v",
         "ctrl+v", true},
        {"Shift+Insert lands in GTK too", "Gedit", PasteChord::shift_insert,
         "paste:xtest_shift_insert", "shift+insert", true},
        {"Ctrl+Shift+V by setting, whatever the window", "Gedit", PasteChord::ctrl_shift_v,
         "paste:xtest_ctrl_shift_v", "ctrl+shift+v", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(bin / "log");
        ChordWindow window(c.window_class);
        ASSERT_TRUE(window.ready()) << window.output();
        const std::string text = "Hola, ¿qué tal? 😀";

        auto [result, after] = on_worker([&] {
            // Copy to clipboard off: the clipboard is emptied after the paste.
            auto r = paste_at_cursor(text, false, shell, reads, c.setting);
            return std::pair(r, clipboard_text());
        });
        ASSERT_TRUE(result) << result.error();
        EXPECT_EQ(*result, c.result);
        EXPECT_TRUE(testenv::wait_until([&] { return !window.keys().empty(); }));
        EXPECT_EQ(window.keys(), Strings{c.key});
        EXPECT_EQ(window.text(), c.lands ? text : "");
        EXPECT_EQ(after, "");
    }
}

TEST_F(PasteIntoWindow, WithoutAFocusedWindowCtrlVIsSent) {
    stand_in("ydotool");  // it shows the chord it was given
    auto r = on_worker([&] {
        return paste_at_cursor("x", true, shell, reads, PasteChord::automatic, {Injector::ydotool});
    });
    EXPECT_EQ(*r, "paste:ydotool_ctrl_v");
    EXPECT_EQ(injected_args(), Strings{kPlain});
}

TEST_F(PasteIntoWindow, TypewriterUsesTheChordOfTheFocusedApplication) {
    // Through the ydotool stand-in, which records the chord it was given for
    // each character.
    const std::pair<const char*, std::string> cases[] = {
        {"XTerm", kShift},
        {"Gedit", kPlain},
    };
    for (const auto& [cls, keys] : cases) {
        SCOPED_TRACE(cls);
        std::filesystem::remove(bin / "log");
        stand_in("ydotool");
        ChordWindow window(cls);
        ASSERT_TRUE(window.ready()) << window.output();
        auto r = on_worker([&] {
            return type_text_typewriter("ab", 0, false, shell, reads, PasteChord::automatic,
                                        {Injector::ydotool});
        });
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(injected_args(), (Strings{keys, keys}));
    }
}

}  // namespace
}  // namespace quedra::delivery
