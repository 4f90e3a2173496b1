// The X11 key source: its filter on scripted raw events, then the real thing
// on the test desktop's X server, where xdotool's key presses go through
// XTEST and reach raw-event listeners as a keyboard's would.
#include <glib.h>
#include <linux/input-event-codes.h>

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ptt/xinput_source.hpp"
#include "scripted_io.hpp"

namespace quedra::ptt {
namespace {

using namespace std::chrono_literals;
using Names = std::vector<std::string>;

constexpr int x_right_ctrl = KEY_RIGHTCTRL + 8;  // 105
constexpr int x_f12 = KEY_F12 + 8;               // 96
constexpr int x_a = KEY_A + 8;

TEST(RawKeyFilter, OnePressAndOneReleaseOfTheKeyHeld) {
    struct Event {
        int x_keycode;
        bool press;
        std::uint16_t ptt = KEY_RIGHTCTRL;
    };
    const struct {
        const char* name;
        std::vector<Event> events;
        Names emitted;
    } rows[] = {
        {"tap", {{x_right_ctrl, true}, {x_right_ctrl, false}}, {"ptt-press", "ptt-release"}},
        {"auto-repeat while held",
         {{x_right_ctrl, true}, {x_right_ctrl, true}, {x_right_ctrl, true}, {x_right_ctrl, false}},
         {"ptt-press", "ptt-release"}},
        {"other keys, and typing while held",
         {{x_a, true},
          {x_a, false},
          {x_right_ctrl, true},
          {x_a, true},
          {x_a, false},
          {x_right_ctrl, false}},
         {"ptt-press", "ptt-release"}},
        {"a release never pressed", {{x_right_ctrl, false}}, {}},
        {"the key changed while held: its release still ends the take",
         {{x_right_ctrl, true}, {x_right_ctrl, false, KEY_F12}, {x_f12, true, KEY_F12}},
         {"ptt-press", "ptt-release", "ptt-press"}},
        {"codes below 8 are no keys", {{3, true}, {3, false}}, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        RawKeyFilter filter;
        Names emitted;
        for (const auto& e : row.events) {
            if (const char* name = filter.on_key(e.x_keycode, e.press, e.ptt))
                emitted.emplace_back(name);
        }
        EXPECT_EQ(emitted, row.emitted);
    }
}

// Runs xdotool with these arguments and waits for it.
void xdotool(std::vector<std::string> args) {
    std::vector<char*> argv{const_cast<char*>("/usr/bin/xdotool")};
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    gint status = 0;
    GError* error = nullptr;
    ASSERT_TRUE(g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr,
                             nullptr, nullptr, &status, &error))
        << error->message;
    ASSERT_TRUE(g_spawn_check_wait_status(status, nullptr));
}

// Runs the main loop (where the source reads the X connection) until
// `count` events arrived or `limit` passed; the events seen.
Names pump_until(testing_io::EventLog& log, std::size_t count, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (log.names().size() < count && std::chrono::steady_clock::now() < end)
        g_main_context_iteration(nullptr, FALSE) || (g_usleep(5000), true);
    return log.names();
}

TEST(XInputKeySource, KeysOfTheTestDesktopStartAndStopATake) {
    testing_io::EventLog log;
    PttKeyCell cell(KEY_F12);
    cell.set_source(KeySource::xinput2);
    auto source = XInputKeySource::start(cell);
    ASSERT_TRUE(source) << source.error();

    // F12 repeats while held (Control keys do not): held past the server's
    // auto-repeat delay (660 ms), it is still one press.
    xdotool({"keydown", "F12"});
    xdotool({"sleep", "1.2"});
    xdotool({"keyup", "F12"});
    EXPECT_EQ(pump_until(log, 2, 10s), (Names{"ptt-press", "ptt-release"}));

    // Other keys do nothing: of these three, only F12 counts (X events come
    // in order, so once its two are here the others were read).
    xdotool({"key", "a", "Control_R", "F12"});
    EXPECT_EQ(pump_until(log, 4, 10s),
              (Names{"ptt-press", "ptt-release", "ptt-press", "ptt-release"}));
    // The cell is read at every event: the new key counts at once.
    cell.set(KEY_RIGHTCTRL);
    xdotool({"key", "F12", "Control_R"});
    EXPECT_EQ(pump_until(log, 6, 10s).size(), 6u);

    // Another source chosen: its keys are not this one's to emit.
    cell.set_source(KeySource::evdev);
    xdotool({"key", "Control_R"});
    EXPECT_EQ(pump_until(log, 7, 500ms).size(), 6u);

    // Gone with its owner: keys reach nobody.
    cell.set_source(KeySource::xinput2);
    source->reset();
    xdotool({"key", "Control_R"});
    EXPECT_EQ(pump_until(log, 7, 500ms).size(), 6u);
}

TEST(XInputKeySource, WithoutADisplayItSaysWhy) {
    const char* display = g_getenv("DISPLAY");
    const std::string saved = display ? display : "";
    g_setenv("DISPLAY", ":97", TRUE);  // no server there
    PttKeyCell cell;
    auto none = XInputKeySource::start(cell);
    g_unsetenv("DISPLAY");
    auto unset = XInputKeySource::start(cell);
    g_setenv("DISPLAY", saved.c_str(), TRUE);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), "no se pudo abrir la pantalla X :97");
    ASSERT_FALSE(unset);
    EXPECT_EQ(unset.error(), "no hay pantalla X (DISPLAY vacío)");
}

}  // namespace
}  // namespace quedra::ptt
