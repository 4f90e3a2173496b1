// One listener thread's loop, driven by scripted devices (no real keyboards
// exist on this machine).
#include <gtest/gtest.h>

#include "ptt/listener.hpp"
#include "scripted_io.hpp"

namespace quedra::ptt::linux_impl {
namespace {

using namespace testing_io;
using Names = std::vector<std::string>;

constexpr std::uint16_t right_ctrl = KEY_RIGHTCTRL;  // 97
constexpr std::uint16_t f12 = KEY_F12;               // 88
const std::string device = "/dev/input/event3";

struct LoopCase {
    const char* label;
    std::vector<Step> steps;  // one opening that ends like an unplugged keyboard
    Names emitted;
};

void PrintTo(const LoopCase& c, std::ostream* os) {
    *os << c.label;
}

class ListenDevice : public testing::TestWithParam<LoopCase> {};

// listen_device runs on the test's own thread and returns once the script is used up, so the log
// is complete when it is read. Standard error is captured because the end of the script is
// reported there like an unplugged keyboard.
TEST_P(ListenDevice, EmitsPressAndReleaseOfTheCurrentKeyOnly) {
    EventLog log;
    auto script = std::make_shared<Script>(Script{{Opening{"", GetParam().steps}}});
    PttKeyCell cell;  // right Control, as at start

    testing::internal::CaptureStderr();
    listen_device(device, cell, scripted_io({{device, script}}));
    testing::internal::GetCapturedStderr();

    EXPECT_EQ(log.names(), GetParam().emitted);
    for (const auto& payload : log.payloads()) EXPECT_TRUE(payload.is_null());
}

// With another source chosen (XInput2 on an X11 session), the keyboards'
// presses are not emitted, so no press counts twice.
TEST(ListenDeviceSource, EmitsOnlyWhileEvdevIsTheChosenSource) {
    EventLog log;
    // The script is shared with the fake device access instead of handed over, so a test can still
    // read what the loop did to it, such as the number of waits, after the loop has returned.
    auto script = std::make_shared<Script>(
        Script{{Opening{"", {press(right_ctrl), syn(), release(right_ctrl), syn()}}}});
    PttKeyCell cell;
    // The source is set before the loop starts. The same four steps under the default source give
    // a press and a release, so the empty list here comes from the source alone.
    cell.set_source(KeySource::xinput2);
    testing::internal::CaptureStderr();
    listen_device(device, cell, scripted_io({{device, script}}));
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(log.names(), Names{});
}

// Builds one hold as the kernel reports it, with a sync event after each key event. With 0 repeats
// that is 4 steps; with 300 it is 2 + 600 + 2 = 604, and the loop must still emit one press and
// one release.
std::vector<Step> held_with_repeats(std::uint16_t code, int repeats) {
    std::vector<Step> steps{press(code), syn()};
    for (int i = 0; i < repeats; ++i) steps.insert(steps.end(), {repeat(code), syn()});
    steps.insert(steps.end(), {release(code), syn()});
    return steps;
}

// An event counts only if its type is EV_KEY, its code is the current key and its value is 1 for
// press or 0 for release. That is why EV_SW with code 97 is ignored, and why the value 7 adds
// nothing after the lone release. The loop keeps no held state: two presses in a row are emitted
// twice, and a release needs no press before it.
INSTANTIATE_TEST_SUITE_P(
    Scripts, ListenDevice,
    testing::Values(
        LoopCase{"short_tap", held_with_repeats(right_ctrl, 0), {"ptt-press", "ptt-release"}},
        LoopCase{"long_hold_with_auto_repeat",
                 held_with_repeats(right_ctrl, 300),
                 {"ptt-press", "ptt-release"}},
        LoopCase{"other_keys_ignored",
                 {press(KEY_A), release(KEY_A), press(KEY_LEFTCTRL), release(KEY_LEFTCTRL),
                  press(f12), release(f12)},
                 {}},
        LoopCase{"non_key_events_with_the_same_code_ignored",
                 {other(EV_MSC, MSC_SCAN, right_ctrl), other(EV_REL, REL_X, 1),
                  other(EV_LED, LED_CAPSL, 1), other(EV_SW, right_ctrl, 1),
                  other(EV_SYN, SYN_DROPPED, 0)},
                 {}},
        LoopCase{"no_memory_of_earlier_events",
                 {press(right_ctrl), press(right_ctrl), release(right_ctrl), release(right_ctrl)},
                 {"ptt-press", "ptt-press", "ptt-release", "ptt-release"}},
        LoopCase{"release_without_press_still_reported",
                 {release(right_ctrl), key(right_ctrl, 7)},
                 {"ptt-release"}}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(ListenDeviceKeyChange, OldReleaseIsNotReportedAndNewKeyReportsFromItsNextPress) {
    EventLog log;
    // The cell is declared before the script because a step in the script captures it by reference
    // and changes it in the middle of the loop.
    PttKeyCell cell;
    auto script = std::make_shared<Script>(
        Script{{Opening{"",
                        {press(right_ctrl), repeat(right_ctrl), then([&] { cell.set(f12); }),
                         repeat(right_ctrl), release(right_ctrl),  // the old key: no longer watched
                         repeat(f12), release(f12),  // held before the change: a lone release
                         press(f12), repeat(f12), release(f12)}}}});

    testing::internal::CaptureStderr();
    listen_device(device, cell, scripted_io({{device, script}}));
    testing::internal::GetCapturedStderr();

    // The first release comes from F12, not from right Control. After the change the old key's
    // release no longer matches, the F12 repeat is dropped, and the F12 release is reported
    // although its press was never seen. The last two names are the full F12 tap.
    EXPECT_EQ(log.names(), (Names{"ptt-press", "ptt-release", "ptt-press", "ptt-release"}));
}

TEST(ListenDeviceReopen, ReadFailureReopensAtOnceAndOpenFailureRetriesAfterAWait) {
    EventLog log;
    PttKeyCell cell;
    // Plugged in and used, unplugged, gone for two attempts, plugged back in.
    auto script = std::make_shared<Script>(Script{{
        Opening{"", {press(right_ctrl), read_error("No such device")}},
        Opening{"No such file or directory", {}},
        Opening{"No such file or directory", {}},
        Opening{"", {release(right_ctrl), press(right_ctrl), release(right_ctrl)}},
    }});

    testing::internal::CaptureStderr();
    listen_device(device, cell, scripted_io({{device, script}}));
    std::string err = testing::internal::GetCapturedStderr();

    // The press before the unplug gets no release of its own: the loop invents none when the read
    // fails. The first release listed is the one read after the fourth opening, followed by a full
    // tap.
    EXPECT_EQ(log.names(), (Names{"ptt-press", "ptt-release", "ptt-press", "ptt-release"}));
    EXPECT_EQ(script->waits, 2) << "a wait after each failed open, none after a read failure";
    // Four lines for four openings: the first and last end in a read failure, the two between
    // never open. Only the open failures announce the 5 second retry, which matches the two waits
    // counted above.
    const std::string expected =
        "[tarvo-ptt] \"/dev/input/event3\" fetch_events: No such device; reabrir\n"
        "[tarvo-ptt] \"/dev/input/event3\" open: No such file or directory; reintento en 5s\n"
        "[tarvo-ptt] \"/dev/input/event3\" open: No such file or directory; reintento en 5s\n"
        // The script's end, like a last unplug.
        "[tarvo-ptt] \"/dev/input/event3\" fetch_events: No such device; reabrir\n";
    EXPECT_EQ(err, expected);
}

TEST(ListenDeviceReopen, RealDeviceAccessReportsAMissingDeviceAndWaitsFiveSeconds) {
    // The real reopen wait is the one timing in the listener: check it once,
    // with the real open on a path that does not exist.
    DeviceIo io = evdev_io();
    int opens = 0;
    // The original function is copied out before io.open is replaced. If the wrapper called
    // io.open instead, it would call itself without end.
    auto real_open = io.open;
    io.open = [&](const std::string& path) {
        ++opens;
        return real_open(path);
    };
    // Lets the loop begin while no open has been tried and stops it after the first, so the test
    // pays for one real wait only.
    io.running = [&](const std::string&) { return opens < 1; };
    PttKeyCell cell;

    testing::internal::CaptureStderr();
    auto start = std::chrono::steady_clock::now();
    listen_device("/nonexistent/event0", cell, io);
    auto waited = std::chrono::steady_clock::now() - start;
    std::string err = testing::internal::GetCapturedStderr();

    // The lower bound proves that the wait took place before the loop noticed it should stop; the
    // upper one leaves room for a slow machine.
    EXPECT_GE(waited, std::chrono::seconds(5));
    EXPECT_LT(waited, std::chrono::seconds(15));
    EXPECT_EQ(err,
              "[tarvo-ptt] \"/nonexistent/event0\" open: No such file or directory; "
              "reintento en 5s\n");
}

}  // namespace
}  // namespace quedra::ptt::linux_impl
