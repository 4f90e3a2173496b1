// The probes on this machine: input devices in a folder of our own, and the
// real arecord on an ALSA `file` device of the test's own (there is no sound
// card here); a device that does not exist fails to open.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/test_env.hpp"
#include "system_check/probes.hpp"

namespace quedra::system_check {
namespace {

// Raw S16_LE of `ms` milliseconds of a 440 Hz sine of the given amplitude.
std::string sine(int ms, double amplitude) {
    std::string raw;
    for (int i = 0; i < ms * 16; ++i) {
        const auto s = static_cast<std::int16_t>(
            std::lround(amplitude * 32767 * std::sin(2 * M_PI * 440 * i / 16000.0)));
        raw.push_back(static_cast<char>(s & 0xff));
        raw.push_back(static_cast<char>((s >> 8) & 0xff));
    }
    return raw;
}

TEST(LoudestFrame, MeasuresTheLoudestTwentyMilliseconds) {
    // A sine's RMS is its amplitude / sqrt(2): -3 dB below full scale.
    EXPECT_NEAR(loudest_frame_dbfs(sine(100, 1.0)), -3.0, 0.2);
    EXPECT_NEAR(loudest_frame_dbfs(sine(100, 0.01)), -43.0, 0.2);
    // One loud frame among quiet ones decides.
    EXPECT_NEAR(
        loudest_frame_dbfs(std::string(3200, '\0') + sine(20, 0.5) + std::string(3200, '\0')), -9.0,
        0.2);
    EXPECT_EQ(loudest_frame_dbfs(std::string(3200, '\0')), -120.0);
    EXPECT_EQ(loudest_frame_dbfs(""), -120.0);
    // A trailing part frame is not measured.
    EXPECT_EQ(loudest_frame_dbfs(sine(19, 1.0)), -120.0);
}

TEST(InputDevices, CountsEventDevicesAndTheOnesThatOpen) {
    testenv::TempDir dir;
    testenv::write_file(dir / "event0", "");
    testenv::write_file(dir / "event1", "", 0000);
    testenv::write_file(dir / "mouse0", "");
    auto facts = probe_input_devices(dir.path());
    EXPECT_EQ(facts.devices, 2);
    // root opens files whatever their mode.
    EXPECT_EQ(facts.readable, ::geteuid() == 0 ? 2 : 1);

    auto none = probe_input_devices(dir / "missing");
    EXPECT_EQ(none.devices, 0);
    EXPECT_EQ(none.readable, 0);
}

// A microphone in a test HOME's asoundrc ("quedramic") whose capture data
// is the content of a file: arecord reads it without pacing.
TEST(Microphone, MeasuresWhatTheDeviceDelivers) {
    struct Case {
        const char* what;
        std::string sound;
        double level;
        double meter;  // every reading of the meter
    };
    const Case cases[] = {
        {"silence", std::string(32000, '\0'), -120.0, 0.0},
        {"a full-scale tone", sine(1000, 1.0), -3.0, 57.0 / 60.0},
        {"a quiet tone", sine(1000, 0.01), -43.0, 17.0 / 60.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testenv::TempDir home;
        testenv::write_file(home / "sound.raw", c.sound);
        testenv::write_file(
            home / ".asoundrc",
            "pcm.quedramic { type file slave.pcm \"null\" file \"/dev/null\" infile \"" +
                (home / "sound.raw") + "\" format \"raw\" }\n");
        testenv::ScopedEnv env("HOME", home.path());
        std::vector<double> levels;
        auto facts = probe_microphone("quedramic", [&](double level) { levels.push_back(level); });
        EXPECT_TRUE(facts.opened) << facts.error;
        ASSERT_TRUE(facts.level_dbfs);
        EXPECT_NEAR(*facts.level_dbfs, c.level, 0.3);
        // Half a second is ten meter readings of 50 ms.
        ASSERT_EQ(levels.size(), 10u);
        for (double l : levels) EXPECT_NEAR(l, c.meter, 0.01);
    }
}

TEST(Microphone, ADeviceThatDoesNotExistDoesNotOpen) {
    const auto start = std::chrono::steady_clock::now();
    auto facts = probe_microphone("quedra_no_such_device");
    EXPECT_FALSE(facts.opened);
    EXPECT_NE(facts.error.find("quedra_no_such_device"), std::string::npos) << facts.error;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1600));
}

// ydotool and wl-copy are stand-ins on PATH (a real ydotool needs
// /dev/uinput, which this machine lacks); ydotoold's socket is a real one.
TEST(Delivery, YdotoolCountsOnlyWhenItsDaemonAnswers) {
    if (::access("/dev/uinput", W_OK) == 0) GTEST_SKIP() << "ydotool works without its daemon here";
    testenv::TempDir dir;
    const std::string bin = dir / "bin";
    std::filesystem::create_directory(bin);
    testenv::write_file(bin + "/wl-copy", "#!/bin/sh\nexit 0\n", 0755);
    testenv::ScopedEnv path("PATH", bin);
    testenv::ScopedEnv wayland("WAYLAND_DISPLAY", "wayland-test");
    testenv::ScopedEnv socket_path("YDOTOOL_SOCKET", dir / "ydotool.sock");
    testenv::ScopedEnv runtime("XDG_RUNTIME_DIR", dir.path());

    auto none = probe_delivery();
    EXPECT_TRUE(none.wayland);
    EXPECT_TRUE(none.wl_copy);
    EXPECT_FALSE(none.ydotool.found);
    EXPECT_FALSE(none.xtest.found) << "XTEST is not asked under Wayland";
    EXPECT_FALSE(none.wtype.found);

    testenv::write_file(bin + "/ydotool", "#!/bin/sh\nexit 0\n", 0755);
    auto no_daemon = probe_delivery();
    EXPECT_TRUE(no_daemon.ydotool.found);
    EXPECT_FALSE(no_daemon.ydotool.usable);

    // A plain file where the socket should be is no daemon either.
    testenv::write_file(dir / "ydotool.sock", "");
    EXPECT_FALSE(probe_delivery().ydotool.usable);
    std::filesystem::remove(dir / "ydotool.sock");

    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string where = dir / "ydotool.sock";
    std::memcpy(addr.sun_path, where.c_str(), where.size());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_TRUE(probe_delivery().ydotool.usable);
    ::close(fd);
}

}  // namespace
}  // namespace quedra::system_check
