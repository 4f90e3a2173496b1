// The clipboard through GTK under the test desktop's Xvfb, and through the
// real wl-copy under its weston. A stand-in wl-copy shows what the real one
// would be given (arguments, input bytes, session), including for the clear,
// which weston's own clipboard manager undoes so it cannot be read back.
#include <chrono>
#include <functional>
#include <thread>

#include "delivery/desktop.hpp"
#include "sys/text.hpp"

namespace quedra::delivery {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class Clipboard : public Desktop {};

const std::string kText = std::string("canción ñ 😀 \"a;b\"\tend\n");

TEST_F(Clipboard, X11WriteAndClearThroughTheShell) {
    provide("wl-copy");  // present but not used: no Wayland
    auto [written, after_write, after_clear] = on_worker([&] {
        auto w = copy_to_clipboard(kText, shell);
        auto read = clipboard_text();
        clear_clipboard_no_portal(shell);
        return std::tuple(w, read, clipboard_text());
    });
    EXPECT_TRUE(written);
    EXPECT_EQ(after_write, kText);
    EXPECT_EQ(after_clear, "");
    EXPECT_TRUE(testenv::children_of_self().empty());
}

// Under X11 the app serves its own selection: each program handed the text
// counts as one read, the app reading its own clipboard (on the window
// thread) included; a program that asks only which types are offered does
// not count. What they read is the text, whole.
TEST_F(Clipboard, X11ReadsOfOurTextAreCounted) {
    const auto xclip = [](std::vector<std::string> extra) {
        std::vector<std::string> argv{"/usr/bin/xclip", "-o", "-selection", "clipboard"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        auto r = sys::run(argv);
        return r ? r->output : "<no xclip>";
    };
    const struct {
        const char* name;
        std::string text;
        std::function<std::string()> read;
        std::string seen;  // what was read; "<types>": a list that offers UTF8_STRING
        std::uint64_t counted;
    } cases[] = {
        {"another program", kText, [&] { return xclip({}); }, kText, 1},
        {"another program, empty text", "", [&] { return xclip({}); }, "", 1},
        {"the app itself", kText, [] { return clipboard_read_text().value(); }, kText, 1},
        {"the app itself, empty text", "", [] { return clipboard_read_text().value(); }, "", 1},
        {"only the types", kText,
         [&] {
             return xclip({"-t", "TARGETS"});
         },
         "<types>", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto [seen, counted] = on_worker([&] {
            EXPECT_TRUE(clipboard_write_text(c.text));
            const std::uint64_t before = clipboard_read_count();
            std::string read = c.read();
            return std::pair(read, clipboard_read_count() - before);
        });
        if (c.seen == "<types>") {
            EXPECT_NE(seen.find("UTF8_STRING"), std::string::npos) << seen;
        } else {
            EXPECT_EQ(seen, c.seen);
        }
        EXPECT_EQ(counted, c.counted);
    }
}

TEST_F(Clipboard, X11WaitForARead) {
    auto [read_late, took_late, unread, took_unread] = on_worker([&] {
        EXPECT_TRUE(clipboard_write_text("leído"));
        std::uint64_t seen = clipboard_read_count();
        std::thread reader([] {
            std::this_thread::sleep_for(200ms);
            (void)sys::run({"/usr/bin/xclip", "-o", "-selection", "clipboard"});
        });
        auto t0 = Clock::now();
        const bool late = wait_for_clipboard_read(seen, 10s);
        const auto late_took = Clock::now() - t0;
        reader.join();
        seen = clipboard_read_count();
        t0 = Clock::now();
        const bool none = wait_for_clipboard_read(seen, 300ms);
        return std::tuple(late, late_took, none, Clock::now() - t0);
    });
    EXPECT_TRUE(read_late);
    EXPECT_GE(took_late, 200ms);
    EXPECT_LT(took_late, 8s);
    EXPECT_FALSE(unread);
    EXPECT_GE(took_unread, 300ms);
    EXPECT_LT(took_unread, 5s);
}

TEST_F(Clipboard, WaylandWriteWithTheRealWlCopy) {
    use_wayland();
    provide("wl-copy");
    for (const std::string& text : {kText, std::string()}) {
        auto read = on_worker([&] {
            EXPECT_TRUE(copy_to_clipboard(text, shell));
            std::string seen;
            testenv::wait_until([&] { return (seen = clipboard_text()) == text; });
            return seen;
        });
        EXPECT_EQ(read, text);
    }
}

// wl-copy returns before the compositor offers the new selection; the write
// waits for it, so a reader right after the write sees the new text.
TEST_F(Clipboard, WaylandWriteIsCompleteWhenItReturns) {
    use_wayland();
    provide("wl-copy");
    provide("wl-paste");
    auto seen = on_worker([&] {
        std::vector<std::string> read;
        for (int i = 0; i < 20; ++i) {
            EXPECT_TRUE(write_clipboard_no_portal("texto " + std::to_string(i), shell));
            read.push_back(clipboard_text());
        }
        return read;
    });
    for (int i = 0; i < 20; ++i) EXPECT_EQ(seen[i], "texto " + std::to_string(i));
}

TEST_F(Clipboard, WaylandHandsTheBytesToWlCopyInANewSession) {
    testenv::write_script(bin.path(), "wl-copy",
                          "/bin/cat > \"$STUB_DIR/input.$$\"\n"
                          "echo \"$$ $(/bin/ps -o sid= -p $$) $*\" >> \"$STUB_DIR/wl-copy.log\"");
    for (const char* display : {"wayland-quedra-none", ""}) {  // an empty value counts as set
        std::filesystem::remove(bin / "wl-copy.log");
        wayland.emplace("WAYLAND_DISPLAY", display);
        EXPECT_TRUE(copy_to_clipboard(kText, [](const std::string&) {
            ADD_FAILURE() << "the shell's clipboard was used under Wayland";
            return ok_status();
        }));
        clear_clipboard_no_portal([](const std::string&) {
            ADD_FAILURE() << "the shell's clipboard was used under Wayland";
            return ok_status();
        });
        std::string log;
        ASSERT_TRUE(testenv::wait_until([&] {
            log = testenv::read_file(bin / "wl-copy.log");
            return std::count(log.begin(), log.end(), '\n') == 2;
        }));
        std::istringstream lines(log);
        std::vector<std::string> args;
        for (std::string line; std::getline(lines, line);) {
            std::istringstream f(line);
            std::string pid, sid, rest;
            f >> pid >> sid;
            std::getline(f, rest);
            EXPECT_EQ(pid, sid) << "wl-copy is not a session leader";
            args.push_back(std::string(sys::trim(rest)));
            if (sys::trim(rest) == "--foreground") {
                EXPECT_EQ(testenv::read_file(bin / ("input." + pid)), kText);
            }
        }
        std::sort(args.begin(), args.end());
        EXPECT_EQ(args, (std::vector<std::string>{"--clear", "--foreground"}));
    }
}

TEST_F(Clipboard, WaylandWriteReturnsWithoutWaitingForWlCopy) {
    testenv::write_script(bin.path(), "wl-copy", "exec /bin/sleep 30");
    use_wayland();
    const auto t0 = Clock::now();
    EXPECT_TRUE(write_clipboard_no_portal(kText, shell));  // it never reads its input
    const auto took = Clock::now() - t0;
    EXPECT_GE(took, 10ms);
    EXPECT_LT(took, 2s);
}

TEST_F(Clipboard, WaylandWithoutWlCopyFallsBackToTheShell) {
    use_wayland();
    std::vector<std::string> written;
    ShellClipboard recording = [&](const std::string& t) {
        written.push_back(t);
        return ok_status();
    };
    EXPECT_TRUE(write_clipboard_no_portal(kText, recording));
    clear_clipboard_no_portal(recording);
    EXPECT_EQ(written, (std::vector<std::string>{kText, ""}));
}

TEST_F(Clipboard, ShellFailureIsReportedForWritesAndIgnoredForClears) {
    std::vector<std::string> asked;
    ShellClipboard failing = [&](const std::string& t) {
        asked.push_back(t);
        return failed_status("sin pantalla");
    };
    EXPECT_EQ(copy_to_clipboard("x", failing).error(), "clipboard: sin pantalla");
    clear_clipboard_no_portal(failing);  // returns nothing, so nothing to report
    // The clear did ask the facility for the empty text.
    EXPECT_EQ(asked, (std::vector<std::string>{"x", ""}));
}

// A write the compositor has not offered in time fails, and its wl-copy is
// stopped: were it to offer its text late, it would replace a later write's.
TEST_F(Clipboard, WaylandAWriteNotOfferedInTimeFailsAndNeverLandsLater) {
    use_wayland();
    provide("wl-paste");
    testenv::write_script(bin.path(), "wl-copy", "/bin/sleep 12\nexec /usr/bin/wl-copy \"$@\"");
    const auto t0 = Clock::now();
    auto slow = on_worker([&] { return write_clipboard_no_portal("lento", shell); });
    const auto took = Clock::now() - t0;
    EXPECT_EQ(slow.error(), "clipboard: el compositor no ofreció el texto en 10 s");
    EXPECT_GE(took, selection_offer_limit);
    EXPECT_LT(took, 16s);

    std::filesystem::remove(bin / "wl-copy");
    provide("wl-copy");
    EXPECT_TRUE(on_worker([&] { return write_clipboard_no_portal("rápido", shell); }));
    // Past the moment the slow write would have offered its text.
    std::this_thread::sleep_until(t0 + 13s);
    EXPECT_EQ(clipboard_text(), "rápido");
}

// Writing the text the clipboard offers already starts no writer: nothing
// would show when a new one took over, and one that takes the selection
// late (a loaded compositor) would replace the next write's text. This
// wl-copy takes 2 s before it serves.
TEST_F(Clipboard, WaylandTheTextOfferedAlreadyIsNotWrittenAgain) {
    use_wayland();
    provide("wl-copy");
    provide("wl-paste");
    ASSERT_TRUE(on_worker([&] { return write_clipboard_no_portal("igual", shell); }));
    std::filesystem::remove(bin / "wl-copy");
    const std::string started = bin / "slow-wl-copy-started";
    testenv::write_script(bin.path(), "wl-copy",
                          "echo >> '" + started + "'\n/bin/sleep 2\nexec /usr/bin/wl-copy \"$@\"");
    const auto t0 = Clock::now();
    EXPECT_TRUE(on_worker([&] { return write_clipboard_no_portal("igual", shell); }));
    EXPECT_FALSE(std::filesystem::exists(started)) << "a second writer was started";

    std::filesystem::remove(bin / "wl-copy");
    provide("wl-copy");
    EXPECT_TRUE(on_worker([&] { return write_clipboard_no_portal("después", shell); }));
    // Past the moment a second writer would have served its text.
    std::this_thread::sleep_until(t0 + 3s);
    EXPECT_EQ(clipboard_text(), "después");
}

// Under Wayland the last write's wl-copy serves the clipboard after the
// loop, as it must; every other one has ended.
TEST_F(Clipboard, ManyWritesLeaveNoChildOrDescriptor) {
    const int fds = testenv::open_fd_count();
    for (bool wl : {false, true}) {
        if (wl) {
            use_wayland();
            provide("wl-copy");
            provide("wl-paste");
        }
        on_worker([&] {
            for (int i = 0; i < 200; ++i) {
                EXPECT_TRUE(write_clipboard_no_portal("text " + std::to_string(i), shell));
            }
            return 0;
        });
    }
    std::vector<pid_t> left;
    EXPECT_TRUE(
        testenv::wait_until([&] { return (left = testenv::children_of_self()).size() <= 1; }, 30s))
        << left.size() << " children left";
    for (pid_t pid : left) {
        EXPECT_EQ(testenv::read_file("/proc/" + std::to_string(pid) + "/comm"), "wl-copy\n");
    }
    EXPECT_EQ(testenv::open_fd_count(), fds);
}

}  // namespace
}  // namespace quedra::delivery
