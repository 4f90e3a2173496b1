#include <chrono>

#include "delivery/desktop.hpp"
#include "delivery/type_text_typewriter.hpp"

namespace quedra::delivery {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Strings = std::vector<std::string>;

class Typewriter : public Desktop {};

// The cases that watch what each paste saw use the ydotool stand-in (it
// logs the clipboard at each run; ydotool itself cannot run here: no
// /dev/uinput). XTEST is the session's first injector under X11.
const auto kAuto = PasteChord::automatic;
const std::vector<Injector> kYdotool{Injector::ydotool};

TEST_F(Typewriter, TypesEachCodePointThroughTheClipboard) {
    const struct {
        const char* name;
        std::string text;
        bool keep;
        Strings typed;
        std::string after;
    } cases[] = {
        {"non-BMP character in one step, whole text kept", "a😀ñ", true, {"a", "😀", "ñ"}, "a😀ñ"},
        {"combining accent is two code points, clipboard emptied",
         "e\xCC\x81!",
         false,
         {"e", "\xCC\x81", "!"},
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(bin / "log");
        stand_in("ydotool");
        auto [r, after] = on_worker([&] {
            (void)shell("");  // no text before: an emptied clipboard afterwards
            auto typed = type_text_typewriter(c.text, 0, c.keep, shell, reads, kAuto, kYdotool);
            return std::pair(typed, clipboard_text());
        });
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(*r, "typewriter:char_clipboard");
        Strings typed;
        for (const auto& i : injections()) {
            EXPECT_EQ(i.args, kPlain);  // nothing has the focus: Ctrl+V
            typed.push_back(i.clipboard);
        }
        EXPECT_EQ(typed, c.typed);
        EXPECT_EQ(after, c.after);
    }
}

// On weston with the real wl-copy and wl-paste: each paste must see its own
// character, not the one before, though wl-copy returns before the
// compositor offers the new selection. ydotool cannot run here (no
// /dev/uinput): the stand-in reads the clipboard with wl-paste when it runs,
// where the real one would paste it.
TEST_F(Typewriter, OnWaylandEachPasteSeesItsOwnCharacter) {
    use_wayland();
    provide("wl-copy");
    provide("wl-paste");
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        std::filesystem::remove(bin / "log");
        stand_in("ydotool");
        auto r = on_worker([&] { return type_text_typewriter("abc", 0, false, shell, reads); });
        ASSERT_TRUE(r) << r.error();
        Strings typed;
        for (const auto& i : injections()) typed.push_back(i.clipboard);
        EXPECT_EQ(typed, (Strings{"a", "b", "c"}));
    }
}

// Each character lands in a real window that pastes on Ctrl+Shift+V, as
// terminals do, through XTEST: no injector program is on the PATH.
TEST_F(Typewriter, LandsInTheFocusedEntryUnderX11WithCopyOff) {
    EntryWindow entry(true);
    ASSERT_EQ(entry.failure(), "");
    const std::string text = "Añ 😀 b";
    auto r = on_worker([&] {
        return type_text_typewriter(text, 250, false, shell, reads, PasteChord::ctrl_shift_v);
    });
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, "typewriter:char_clipboard");
    EXPECT_EQ(entry.wait_for_text(text), text);
    EXPECT_EQ(on_worker([&] { return clipboard_text(); }), "");
}

// Each character waits until the entry has read it. This entry asks for the
// clipboard 300 ms after each paste key, far past the 20 ms period: without
// the wait the next characters would be on the clipboard by then, and it
// would paste some twice and lose others. Keys through XTEST, as above.
TEST_F(Typewriter, WaitsForASlowEntryToReadEachCharacter) {
    EntryWindow entry(true, 300ms);
    ASSERT_EQ(entry.failure(), "");
    const std::string text = "abñ😀d";
    const auto t0 = Clock::now();
    auto r = on_worker([&] {
        return type_text_typewriter(text, 20, true, shell, reads, PasteChord::ctrl_shift_v);
    });
    const auto took = Clock::now() - t0;
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(entry.wait_for_text(text), text);
    EXPECT_GE(took, 5 * 300ms);  // one late read per character
    EXPECT_LT(took, 5 * clipboard_read_limit);
}

// Nothing reads the character: the run stops there and leaves the whole
// text on the clipboard, even with "copy to clipboard" off. ydotool cannot
// run here (no /dev/uinput); the stand-in pastes nowhere and reads the
// clipboard (with xclip, as a pasting window would) only on its first
// `reads` calls.
TEST_F(Typewriter, FallsBackToTheClipboardWhenNothingReads) {
    const struct {
        const char* name;
        int reads;
        std::string error;
        std::size_t runs;
    } cases[] = {
        {"never read", 0,
         "typewriter:fallback_clipboard char 0 ('a'): la ventana no leyó el portapapeles en 2 s; "
         "el texto entero quedó en el portapapeles",
         1},
        {"reads stop at the third character", 2,
         "typewriter:fallback_clipboard char 2 ('😀'): la ventana no leyó el portapapeles en 2 s; "
         "el texto entero quedó en el portapapeles",
         3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(bin / "log");
        std::filesystem::remove(bin / "count");
        testenv::write_script(bin.path(), "ydotool",
                              "n=$(( $(/bin/cat \"$STUB_DIR/count\" 2>/dev/null || echo 0) + 1 ))\n"
                              "echo $n > \"$STUB_DIR/count\"\n"
                              "echo \"$*\" >> \"$STUB_DIR/log\"\n"
                              "[ \"$n\" -le " +
                                  std::to_string(c.reads) +
                                  " ] && /usr/bin/xclip -o -selection clipboard >/dev/null\n"
                                  "exit 0");
        auto [r, took, after] = on_worker([&] {
            (void)shell("lo de antes");
            const auto t0 = Clock::now();
            auto typed = type_text_typewriter("ab😀d", 0, false, shell, reads, kAuto, kYdotool);
            const auto spent = Clock::now() - t0;
            return std::tuple(typed, spent, clipboard_text());
        });
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.error);
        EXPECT_EQ(injections().size(), c.runs);
        EXPECT_EQ(after, "ab😀d");
        EXPECT_GE(took, clipboard_read_limit);
        EXPECT_LT(took, clipboard_read_limit + 10s);
    }
}

// Under Wayland the write itself waits for the selection (wl-copy) and the
// app serves nothing, so no read is waited for: a target that reads nothing
// does not stop the run. (The stand-in again pastes nowhere.)
TEST_F(Typewriter, UnderWaylandWaitsForNoRead) {
    use_wayland();
    provide("wl-copy");
    provide("wl-paste");
    testenv::write_script(bin.path(), "ydotool", "echo \"$*\" >> \"$STUB_DIR/log\"");
    auto r = on_worker([&] { return type_text_typewriter("abc", 0, true, shell, reads); });
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(injections().size(), 3u);
}

TEST_F(Typewriter, KeepsAtLeastThePeriodPerCharacter) {
    stand_in("ydotool");
    const struct {
        std::optional<std::uint32_t> delay;
        std::chrono::milliseconds period;
    } cases[] = {{std::nullopt, 70ms}, {200, 200ms}};
    for (const auto& c : cases) {
        std::filesystem::remove(bin / "log");
        const auto t0 = Clock::now();
        auto r = on_worker([&] {
            return type_text_typewriter("abcd", c.delay, false, shell, reads, kAuto, kYdotool);
        });
        const auto took = Clock::now() - t0;
        ASSERT_TRUE(r) << r.error();
        EXPECT_GE(took, 4 * c.period + 30ms);
        EXPECT_LT(took, 4 * c.period + 20s);
        const auto runs = injections();
        ASSERT_EQ(runs.size(), 4u);
        // Each character's work starts a period after the previous one, so
        // the first and the last injection are at least 3 periods apart
        // less the first character's own clipboard write.
        EXPECT_GE(std::chrono::nanoseconds(runs[3].at_ns - runs[0].at_ns), 3 * c.period - 50ms);
    }
}

TEST_F(Typewriter, Failures) {
    const struct {
        const char* name;
        const char* ydotool;  // nullptr: not installed
        std::vector<Injector> injectors;
        std::string text;
        std::string error;
        std::size_t runs;
    } cases[] = {
        {"no ydotool: nothing delivered", nullptr, kYdotool, "ñu",
         "typewriter char 0 ('ñ'): ydotool falló", 0},
        {"no injector works: each is named",
         nullptr,
         {Injector::ydotool, Injector::wtype},
         "ñu",
         "typewriter char 0 ('ñ'): fallaron ydotool, wtype",
         0},
        {"index counts code points", "call3", kYdotool, "😀😀x",
         "typewriter char 2 ('x'): ydotool falló", 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(bin / "log");
        std::filesystem::remove(bin / "count");
        std::filesystem::remove(bin / "ydotool");
        if (c.ydotool) stand_in("ydotool", c.ydotool);
        auto [r, after] = on_worker([&] {
            (void)shell("lo de antes");
            auto typed = type_text_typewriter(c.text, 0, false, shell, reads, kAuto, c.injectors);
            return std::pair(typed, clipboard_text());
        });
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.error);
        EXPECT_EQ(injections().size(), c.runs);
        // The page pastes the text instead; that paste must find the user's
        // own text on the clipboard, not the character that failed.
        EXPECT_EQ(after, "lo de antes");
    }
    auto r = on_worker([&] {
        return type_text_typewriter(
            "ab", 0, false,
            [](const std::string&) {
                return failed_status("no hay pantalla para el portapapeles");
            },
            reads);
    });
    EXPECT_EQ(r.error(), "clipboard char 0: clipboard: no hay pantalla para el portapapeles");
}

TEST_F(Typewriter, EmptyTextTouchesNothing) {
    stand_in("ydotool");
    auto [r, after] = on_worker([&] {
        (void)shell("before");
        const auto t0 = Clock::now();
        auto typed = type_text_typewriter("", std::nullopt, false, shell, reads);
        EXPECT_LT(Clock::now() - t0, 30ms);
        return std::pair(typed, clipboard_text());
    });
    EXPECT_EQ(*r, "typewriter:noop_empty");
    EXPECT_TRUE(injections().empty());
    EXPECT_EQ(after, "before");
}

TEST_F(Typewriter, InjectorSharesTheApplicationsConsole) {
    stand_in("ydotool");
    on_worker([&] { return type_text_typewriter("x", 0, true, shell, reads, kAuto, kYdotool); });
    char own[256] = {};
    ASSERT_GT(::readlink("/proc/self/fd/1", own, sizeof own - 1), 0);
    ASSERT_EQ(injections().size(), 1u);
    EXPECT_EQ(injections()[0].stdout_to, own);
}

}  // namespace
}  // namespace quedra::delivery
