#pragma once

// Fixture for delivery tests on the test desktop: GTK on the test's own
// thread running the main loop (the window thread), the code under test on a
// worker, as in the app. Injector programs are stand-ins in a private PATH:
// ydotool cannot run here (no /dev/uinput); wtype is the real one behind a
// logging wrapper when a case asks for it. XTEST is the Xvfb's own. Every stand-in logs its arguments, what
// the clipboard held when it ran, where its standard output went and when.
#include <gio/gio.h>
#include <gtk/gtk.h>

#include <signal.h>

#include <chrono>
#include <future>
#include <vector>

#include <gtest/gtest.h>

#include "delivery/clipboard.hpp"
#include "delivery/desktop_clipboard.hpp"
#include "support/test_env.hpp"
#include "sys/process.hpp"

namespace quedra::delivery {

struct Injection {
    std::string args;       // program and arguments, blank-separated
    std::string clipboard;  // the clipboard's text while it ran
    std::string stdout_to;  // what its standard output was connected to
    long long at_ns = 0;    // when it ran (epoch ns)
};

class Desktop : public ::testing::Test {
  protected:
    testenv::TempDir bin;
    std::optional<testenv::ScopedEnv> path{std::in_place, "PATH", bin.path()};
    std::optional<testenv::ScopedEnv> stub_dir{std::in_place, "STUB_DIR", bin.path()};
    std::optional<testenv::ScopedEnv> wayland{std::in_place, "WAYLAND_DISPLAY", std::nullopt};
    ShellClipboard shell = clipboard_write_text;
    ShellClipboardReads reads = clipboard_reads();

    void SetUp() override {
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no X display";
        provide("cat");  // wl-copy serves pastes through cat
        provide("rm");
    }

    // Runs fn on a worker while this thread runs the GTK main loop.
    template <typename F>
    auto on_worker(F fn) -> decltype(fn()) {
        using T = decltype(fn());
        GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
        std::packaged_task<T()> task(fn);
        auto result = task.get_future();
        std::thread worker([&] {
            task();
            g_main_context_invoke(
                nullptr,
                [](gpointer l) {
                    g_main_loop_quit(static_cast<GMainLoop*>(l));
                    return G_SOURCE_REMOVE;
                },
                loop);
        });
        g_main_loop_run(loop);
        worker.join();
        g_main_loop_unref(loop);
        return result.get();
    }

    // Under Wayland from here on: the test desktop's weston.
    void use_wayland() {
        const char* socket = std::getenv("QUEDRA_TEST_WAYLAND_DISPLAY");
        ASSERT_NE(socket, nullptr) << "run inside scripts/test-desktop --wayland";
        wayland.emplace("WAYLAND_DISPLAY", socket);
    }

    // X11 (WAYLAND_DISPLAY unset), or the test desktop's weston with the
    // real wl-copy and wl-paste.
    void use_session(bool on_wayland) {
        wayland.emplace("WAYLAND_DISPLAY", std::nullopt);
        if (!on_wayland) return;
        use_wayland();
        provide("wl-copy");
        provide("wl-paste");
    }

    // Puts a real program from /usr/bin on the private PATH.
    void provide(const std::string& program) {
        (void)!::symlink(("/usr/bin/" + program).c_str(), (bin / program).c_str());
    }

    // A stand-in injector. `fail` chooses when it fails: "" never, "all",
    // "shift" (the Ctrl+Shift+V runs), "hang-shift" (those never end),
    // "callN" (from the Nth injector call on). With real = true the wrapper
    // then runs the real program.
    void stand_in(const std::string& program, const std::string& fail = "", bool real = false) {
        testenv::write_script(
            bin.path(), program,
            "n=$(( $(/bin/cat \"$STUB_DIR/count\" 2>/dev/null || echo 0) + 1 ))\n"
            "echo $n > \"$STUB_DIR/count\"\n"
            "if [ -n \"${WAYLAND_DISPLAY+x}\" ]; then clip=$(/usr/bin/wl-paste --no-newline); "
            "else clip=$(/usr/bin/xclip -o -selection clipboard); fi\n"
            "printf '%s\\t%s\\t%s\\t%s\\n' \"" +
                program +
                " $*\" \"$clip\" \"$(/bin/readlink /proc/$$/fd/1)\" \"$(/bin/date +%s%N)\" "
                ">> \"$STUB_DIR/log\"\n"
                "fail='" +
                fail +
                "'\n"
                "case \"$fail\" in\n"
                "  all) exit 1;;\n"
                "  shift) case \"$*\" in *42:1*|*shift*) exit 1;; esac;;\n"
                "  hang-shift) case \"$*\" in *42:1*|*shift*) exec /bin/sleep 60;; esac;;\n"
                "  call*) [ \"$n\" -ge \"${fail#call}\" ] && exit 1;;\n"
                "esac\n" +
                (real ? "exec /usr/bin/" + program + " \"$@\"" : "exit 0"));
    }

    std::vector<Injection> injections() const {
        std::vector<Injection> out;
        std::istringstream log(testenv::read_file(bin / "log"));
        std::string line;
        while (std::getline(log, line)) {
            Injection i;
            std::istringstream fields(line);
            std::string at;
            std::getline(fields, i.args, '\t');
            std::getline(fields, i.clipboard, '\t');
            std::getline(fields, i.stdout_to, '\t');
            std::getline(fields, at, '\t');
            i.at_ns = at.empty() ? 0 : std::stoll(at);
            out.push_back(i);
        }
        return out;
    }

    std::vector<std::string> injected_args() const {
        std::vector<std::string> out;
        for (const auto& i : injections()) out.push_back(i.args);
        return out;
    }

    // The clipboard's text as another program sees it (call on the worker).
    std::string clipboard_text() const {
        auto r = wayland_set() ? sys::run({"/usr/bin/wl-paste", "--no-newline"})
                               : sys::run({"/usr/bin/xclip", "-o", "-selection", "clipboard"});
        return r ? r->output : "<no reader>";
    }

    // The types the clipboard's owner offers, one per line.
    std::string clipboard_types() const {
        auto r =
            wayland_set()
                ? sys::run({"/usr/bin/wl-paste", "--list-types"})
                : sys::run({"/usr/bin/xclip", "-o", "-selection", "clipboard", "-t", "TARGETS"});
        return r ? r->output : "<no reader>";
    }

    static bool wayland_set() { return std::getenv("WAYLAND_DISPLAY") != nullptr; }
};

// Our small GTK window with one focused text entry (tests/tools), a real
// application for a paste to land in on the X display. The X server sends it
// the keys; the entry asks the clipboard's owner (this test's GTK) for the
// text, so the test must run its main loop until the text has landed.
class EntryWindow {
  public:
    // `ctrl_shift_v`: the entry also pastes on Ctrl+Shift+V, as terminals
    // do; a GTK 3 entry by itself pastes only on Ctrl+V. `read_delay`, when
    // not zero: it asks for the clipboard that long after each paste key, as
    // a busy application does.
    explicit EntryWindow(bool ctrl_shift_v,
                         std::chrono::milliseconds read_delay = std::chrono::milliseconds(0)) {
        const std::string slow = "--slow-paste=" + std::to_string(read_delay.count());
        std::vector<const char*> argv{QUEDRA_TEST_ENTRY_WINDOW};
        if (ctrl_shift_v) argv.push_back("--ctrl-shift-v");
        if (read_delay.count() > 0) argv.push_back(slow.c_str());
        argv.push_back(nullptr);
        GError* error = nullptr;
        process_ = g_subprocess_newv(argv.data(), G_SUBPROCESS_FLAGS_STDOUT_PIPE, &error);
        if (!process_) {
            failure_ = error->message;
            g_error_free(error);
            return;
        }
        lines_ = g_data_input_stream_new(g_subprocess_get_stdout_pipe(process_));
        const std::string first = read_line();
        if (first != "ready") failure_ = "the entry window said \"" + first + "\", not \"ready\"";
    }
    ~EntryWindow() {
        if (!process_) return;
        g_subprocess_send_signal(process_, SIGTERM);
        g_subprocess_wait(process_, nullptr, nullptr);
        g_clear_object(&lines_);
        g_object_unref(process_);
    }
    EntryWindow(const EntryWindow&) = delete;
    EntryWindow& operator=(const EntryWindow&) = delete;

    // Empty when the window is up with its entry focused.
    const std::string& failure() const { return failure_; }

    // The entry's text now (the window prints it on SIGUSR1).
    std::string text() {
        g_subprocess_send_signal(process_, SIGUSR1);
        return read_line();
    }

    // Runs the main loop until the entry holds `expected` or 10 s have
    // passed; the text it holds then.
    std::string wait_for_text(const std::string& expected) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        std::string now = text();
        while (now != expected && std::chrono::steady_clock::now() < end) {
            bool woke = false;
            g_timeout_add(
                20,
                [](gpointer flag) {
                    *static_cast<bool*>(flag) = true;
                    return G_SOURCE_REMOVE;
                },
                &woke);
            while (!woke) g_main_context_iteration(nullptr, TRUE);
            now = text();
        }
        return now;
    }

  private:
    std::string read_line() {
        gsize length = 0;
        char* line = g_data_input_stream_read_line_utf8(lines_, &length, nullptr, nullptr);
        std::string out = line ? std::string(line, length) : "<end of output>";
        g_free(line);
        return out;
    }

    GSubprocess* process_ = nullptr;
    GDataInputStream* lines_ = nullptr;
    std::string failure_;
};

inline const std::string kShift = "ydotool key 29:1 42:1 47:1 47:0 42:0 29:0";
inline const std::string kPlain = "ydotool key 29:1 47:1 47:0 29:0";

}  // namespace quedra::delivery
