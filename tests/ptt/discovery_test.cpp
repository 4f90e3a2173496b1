// Choosing the keyboards and starting their listeners, over a test directory.
// Real input devices cannot exist here (no /dev/input, no /dev/uinput), so
// most cases describe the devices through the listener's probe seam; the
// real libevdev probe is used where a plain file can show its behaviour.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "ptt/listener.hpp"
#include "scripted_io.hpp"
#include "support/test_env.hpp"

namespace quedra::ptt::linux_impl {
namespace {

namespace fs = std::filesystem;
using namespace testing_io;
using Lines = std::vector<std::string>;

class TempDir {
  public:
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "quedra-ptt-XXXXXX").string();
        path_ = mkdtemp(pattern.data());
    }
    ~TempDir() { fs::remove_all(path_); }
    const std::string& path() const { return path_; }
    std::string add(const std::string& name) const {
        std::ofstream(path_ + "/" + name) << "";
        return path_ + "/" + name;
    }

  private:
    std::string path_;
};

Lines lines_of(const std::string& text) {
    Lines lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

Lines sorted(Lines v) {
    std::sort(v.begin(), v.end());
    return v;
}

DeviceInfo keyboard(std::optional<std::string> name) {
    return {std::move(name), true};
}
DeviceInfo no_keyboard(std::string name) {
    return {std::move(name), false};
}

// A probe that knows the devices of a test directory by file name; any other
// name being probed is a fault.
struct FakeDevices {
    std::map<std::string, Result<DeviceInfo>> by_name;
    std::shared_ptr<Lines> probed = std::make_shared<Lines>();

    DeviceIo io(DeviceIo base = evdev_io()) const {
        base.probe = [devices = by_name, probed = probed](const std::string& path) {
            std::string name = fs::path(path).filename().string();
            probed->push_back(name);
            auto it = devices.find(name);
            if (it == devices.end()) return Result<DeviceInfo>::failure("not a test device");
            return it->second;
        };
        return base;
    }
};

struct Machine {
    TempDir dir;
    FakeDevices devices;

    Machine() {
        const std::pair<std::string, Result<DeviceInfo>> nodes[] = {
            {"event0", keyboard("AT Translated Set 2 keyboard")},
            {"event1", Result<DeviceInfo>::failure("Permission denied")},
            {"event2", no_keyboard("Logitech USB Optical Mouse")},
            {"event3", keyboard("ydotoold virtual device")},
            {"event4", keyboard("Virtual core XTEST keyboard")},
            {"event5", keyboard("py-evdev-UINPUT")},
            {"event6", keyboard(std::nullopt)},  // no name: tested as "", so kept
            {"event7", no_keyboard("Power Button")},
            {"event8", DeviceInfo{std::nullopt, false}},
        };
        for (const auto& [name, info] : nodes) {
            dir.add(name);
            devices.by_name.emplace(name, info);
        }
        // Not devices: skipped without a message and never opened.
        dir.add("mice");
        dir.add("mouse0");
        dir.add("xevent9");
        dir.add(std::string("event\xff\xfe"));  // not valid UTF-8
        fs::create_directory(dir.path() + "/by-id");
    }
};

TEST(ChooseKeyboards, KeepsRealKeyboardsAndSaysWhyOthersAreLeftOut) {
    Machine m;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    auto chosen = choose_keyboards(m.dir.path(), m.devices.io());
    std::string out = testing::internal::GetCapturedStdout();
    std::string err = testing::internal::GetCapturedStderr();

    const std::string d = m.dir.path();
    EXPECT_EQ(sorted(chosen), (Lines{d + "/event0", d + "/event6"}));
    EXPECT_EQ(sorted(*m.devices.probed), (Lines{"event0", "event1", "event2", "event3", "event4",
                                                "event5", "event6", "event7", "event8"}));
    EXPECT_EQ(out, "");
    EXPECT_EQ(sorted(lines_of(err)),
              sorted({"[tarvo-ptt] no abre \"" + d + "/event1\": Permission denied",
                      "[tarvo-ptt] skip device virtual: ydotoold virtual device",
                      "[tarvo-ptt] skip device virtual: Virtual core XTEST keyboard",
                      "[tarvo-ptt] skip device virtual: py-evdev-UINPUT"}));

    // The list keeps the directory's own order.
    Lines listed;
    for (const auto& e : fs::directory_iterator(d)) {
        std::string path = e.path().string();
        if (std::find(chosen.begin(), chosen.end(), path) != chosen.end()) listed.push_back(path);
    }
    EXPECT_EQ(chosen, listed);
}

TEST(ChooseKeyboards, VirtualTestIgnoresLetterCase) {
    struct Case {
        std::optional<std::string> name;
        bool is_virtual;
    };
    const Case cases[] = {
        {"YDOTOOLD virtual device", true},
        {"VirTuaL kbd", true},
        {"uInput Keyboard", true},
        {"Logitech K120", false},
        {"", false},
        {std::nullopt, false},
        {"virtua", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_virtual_keyboard(keyboard(c.name)), c.is_virtual) << c.name.value_or("<none>");
    }
}

TEST(SpawnListeners, WithoutKeyboardsWarnsOnceAndStartsNothing) {
    struct Case {
        const char* label;
        std::vector<std::string> entries;
        Lines problems;  // before the warning; {dir} is the test directory
    };
    const Case cases[] = {
        {"empty", {}, {}},
        {"no_event_entries", {"mice", "mouse0", "by-path"}, {}},
        // A plain file is no input device: the real libevdev probe refuses it.
        {"unreadable_node",
         {"event0", "mice"},
         {"[tarvo-ptt] no abre \"{dir}/event0\": Inappropriate ioctl for device"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        for (const auto& e : c.entries) dir.add(e);
        Lines expected;
        for (std::string line : c.problems) {
            line.replace(line.find("{dir}"), 5, dir.path());
            expected.push_back(line);
        }
        expected.push_back("[tarvo-ptt] WARNING: no se detectaron teclados en " + dir.path() +
                           "/. ¿El usuario está en grupo `input`?");
        EventLog log;
        static PttKeyCell cell;

        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        spawn_listeners_from(dir.path(), cell, evdev_io());
        std::string out = testing::internal::GetCapturedStdout();
        std::string err = testing::internal::GetCapturedStderr();

        EXPECT_EQ(out, "");
        EXPECT_EQ(lines_of(err), expected);
        EXPECT_TRUE(log.names().empty());
    }
}

TEST(SpawnListeners, DirectoryThatCannotBeListedIsReportedThenWarned) {
    static PttKeyCell cell;
    testing::internal::CaptureStderr();
    spawn_listeners_from("/nonexistent-input", cell, evdev_io());
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err,
              "[tarvo-ptt] no se puede listar /nonexistent-input: No such file or directory\n"
              "[tarvo-ptt] WARNING: no se detectaron teclados en /nonexistent-input/. ¿El "
              "usuario está en grupo `input`?\n"
              "[tarvo-ptt] no se vigila /nonexistent-input: No such file or directory; los "
              "teclados nuevos se verán al reiniciar\n");
}

TEST(SpawnListeners, OneThreadPerKeyboardEachReportingOnItsOwn) {
    Machine m;
    const std::string d = m.dir.path();
    // The same key held on both keyboards.
    auto held = [] {
        return std::make_shared<Script>(Script{
            {Opening{"", {press(KEY_RIGHTCTRL), repeat(KEY_RIGHTCTRL), release(KEY_RIGHTCTRL)}}}});
    };
    DeviceIo io = m.devices.io(scripted_io({{d + "/event0", held()}, {d + "/event6", held()}}));
    EventLog log;
    static PttKeyCell cell;  // the detached threads outlive this test

    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    spawn_listeners_from(d, cell, io);
    std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(log.wait_for(4));
    testing::internal::GetCapturedStderr();

    auto chosen = choose_keyboards(d, m.devices.io());
    ASSERT_EQ(chosen.size(), 2u);
    EXPECT_EQ(out, "[tarvo-ptt] escuchando en 2 teclado(s):\n  - " + chosen[0] + "\n  - " +
                       chosen[1] + "\n");
    EXPECT_EQ(sorted(log.names()), (Lines{"ptt-press", "ptt-press", "ptt-release", "ptt-release"}));
}

// Keyboards that come and go while the app runs. The folder is watched for
// real (inotify on a test folder); the devices in it are plain files whose
// description and events come through the probe and open seam, since no
// input device can be made here.

// How long a listener thread gets to notice a change (generously: the
// machine is busy).
constexpr std::chrono::seconds settle_limit{20};

// A reader step that blocks until the device's file is gone, as a real read
// blocks until the keyboard is unplugged.
Step until_removed(const std::string& path) {
    return then([path] {
        testenv::wait_until([&] { return !fs::exists(path); }, std::chrono::seconds(60));
    });
}

TEST(WatchFolder, KeyboardPluggedInLaterIsHeardAndAnUnpluggedOnesThreadEnds) {
    TempDir dir;  // no keyboard at start
    const std::string usb = dir.path() + "/event4";
    FakeDevices devices;
    devices.by_name.emplace("event4", keyboard("USB Keyboard"));
    devices.by_name.emplace("event5", no_keyboard("USB Optical Mouse"));
    devices.by_name.emplace("event6", keyboard("ydotoold virtual device"));
    auto script = std::make_shared<Script>(Script{{
        // Plugged in: a dictation, then unplugged.
        Opening{"",
                {press(KEY_RIGHTCTRL), release(KEY_RIGHTCTRL), until_removed(usb),
                 read_error("No such device")}},
        // The reopen after the read failure finds nothing: the thread ends.
        Opening{"No such file or directory", {}},
        // Plugged back in under the same path: a new thread, another dictation.
        Opening{"", {press(KEY_RIGHTCTRL), release(KEY_RIGHTCTRL)}},
    }});
    DeviceIo io = devices.io(scripted_io({{usb, script}}));
    EventLog log;
    static PttKeyCell cell;  // the detached threads outlive this test

    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    auto listened = spawn_listeners_from(dir.path(), cell, io);
    EXPECT_TRUE(listened->paths().empty());

    const auto plugged = std::chrono::steady_clock::now();
    dir.add("event5");                                // a mouse: left out silently
    dir.add("event6");                                // a virtual keyboard: said once
    ::chmod((dir.path() + "/event6").c_str(), 0640);  // touched again: not said again
    dir.add("event4");
    ASSERT_TRUE(log.wait_for(2));
    const auto heard_after = std::chrono::steady_clock::now() - plugged;
    EXPECT_LT(heard_after, std::chrono::seconds(2));
    EXPECT_EQ(listened->paths(), (Lines{usb}));

    fs::remove(usb);
    EXPECT_TRUE(testenv::wait_until([&] { return listened->paths().empty(); }, settle_limit))
        << "the unplugged keyboard's thread still listens";
    EXPECT_EQ(script->next, 2u) << "the thread kept reopening a device that is gone";
    EXPECT_EQ(script->waits, 0) << "it waited to retry instead of ending";

    dir.add("event4");
    ASSERT_TRUE(log.wait_for(4));
    // The script's end.
    EXPECT_TRUE(testenv::wait_until([&] { return listened->paths().empty(); }, settle_limit));
    std::string out = testing::internal::GetCapturedStdout();
    std::string err = testing::internal::GetCapturedStderr();

    EXPECT_EQ(log.names(), (Lines{"ptt-press", "ptt-release", "ptt-press", "ptt-release"}));
    EXPECT_EQ(lines_of(out), (Lines{"[tarvo-ptt] teclado conectado: " + usb,
                                    "[tarvo-ptt] \"" + usb + "\" desconectado; deja de escuchar",
                                    "[tarvo-ptt] teclado conectado: " + usb}));
    EXPECT_EQ(lines_of(err),
              (Lines{"[tarvo-ptt] WARNING: no se detectaron teclados en " + dir.path() +
                         "/. ¿El usuario está en grupo `input`?",
                     "[tarvo-ptt] skip device virtual: ydotoold virtual device",
                     "[tarvo-ptt] \"" + usb + "\" fetch_events: No such device; reabrir",
                     "[tarvo-ptt] \"" + usb + "\" fetch_events: No such device; reabrir"}));
}

TEST(WatchFolder, KeyboardIsHeardOnceUdevMakesItReadable) {
    // udev creates the node readable by root only and gives the input group
    // read access just after: the first look fails, the change of mode
    // brings the keyboard in.
    TempDir dir;
    const std::string path = dir.path() + "/event9";
    DeviceIo io = scripted_io(
        {{path, std::make_shared<Script>(Script{{Opening{"", {press(KEY_RIGHTCTRL)}}}})}});
    io.probe = [](const std::string& p) -> Result<DeviceInfo> {
        struct stat st {};
        if (::stat(p.c_str(), &st) != 0 || !(st.st_mode & S_IRGRP)) {
            return Result<DeviceInfo>::failure("Permission denied");
        }
        return keyboard("USB Keyboard");
    };
    EventLog log;
    static PttKeyCell cell;

    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    auto listened = spawn_listeners_from(dir.path(), cell, io);
    ::close(::open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600));
    EXPECT_FALSE(log.wait_for(1, std::chrono::seconds(1))) << "heard before it was readable";
    ::chmod(path.c_str(), 0660);
    ASSERT_TRUE(log.wait_for(1));
    EXPECT_TRUE(testenv::wait_until([&] { return listened->paths().empty(); }, settle_limit));
    testing::internal::GetCapturedStdout();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[tarvo-ptt] no abre \"" + path + "\": Permission denied"),
              std::string::npos)
        << err;
}

TEST(WatchFolder, KeyboardPresentAtStartIsNotListenedToTwice) {
    // The folder is watched before it is listed: a keyboard listed at start
    // and then touched (a change of mode) keeps its one listener.
    TempDir dir;
    const std::string path = dir.add("event0");
    auto script = std::make_shared<Script>(
        Script{{Opening{"", {press(KEY_RIGHTCTRL), until_removed(path)}}}});
    FakeDevices devices;
    devices.by_name.emplace("event0", keyboard("AT Translated Set 2 keyboard"));
    DeviceIo io = devices.io(scripted_io({{path, script}}));
    EventLog log;
    static PttKeyCell cell;

    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    auto listened = spawn_listeners_from(dir.path(), cell, io);
    ASSERT_TRUE(log.wait_for(1));
    ::chmod(path.c_str(), 0600);
    ::chmod(path.c_str(), 0660);
    EXPECT_FALSE(log.wait_for(2, std::chrono::seconds(1))) << "a second listener heard the key";
    EXPECT_EQ(listened->paths(), (Lines{path}));
    fs::remove(path);
    EXPECT_TRUE(testenv::wait_until([&] { return listened->paths().empty(); }, settle_limit));
    std::string out = testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(out.find("teclado conectado"), std::string::npos) << out;
}

}  // namespace
}  // namespace quedra::ptt::linux_impl
