// The capture device list: the parser on `arecord -L` texts, and the real
// arecord listing the devices of a test ALSA configuration.
#include <gtest/gtest.h>

#include "audio/device_list.hpp"
#include "support/test_env.hpp"

namespace quedra::audio {
namespace {

// An unindented line names a device and the indented lines below it describe it, joined with " · "
// when there are several. "default" and "null" are left out together with their descriptions.
TEST(CaptureList, ParsesArecordListings) {
    const struct {
        const char* name;
        std::string text;
        std::vector<CaptureDevice> expected;
    } cases[] = {
        {"a typical PipeWire machine",
         "null\n    Discard all samples (playback) or generate zero samples (capture)\n"
         "pipewire\n    PipeWire Sound Server\n"
         "default\n    Default ALSA Output (currently PipeWire Media Server)\n"
         "sysdefault:CARD=PCH\n    HDA Intel PCH, ALC257 Analog\n    Default Audio Device\n"
         "hw:CARD=PCH,DEV=0\n    HDA Intel PCH, ALC257 Analog\n    Direct hardware device without "
         "any conversions\n",
         {{"pipewire", "PipeWire Sound Server"},
          {"sysdefault:CARD=PCH", "HDA Intel PCH, ALC257 Analog · Default Audio Device"},
          {"hw:CARD=PCH,DEV=0",
           "HDA Intel PCH, ALC257 Analog · Direct hardware device without any conversions"}}},
        {"nothing", "", {}},
        {"only default and null", "default\nnull\n", {}},
        {"a device without description, CRLF lines",
         "usbmic\r\nother\r\n    Other\r\n",
         {{"usbmic", ""}, {"other", "Other"}}},
        {"description lines before any name are ignored",
         "    stray\nmic\n\tTabbed\n",
         {{"mic", "Tabbed"}}},
        {"no final line feed", "mic\n    Mic", {{"mic", "Mic"}}},
        {"invalid UTF-8 or control characters skip their device",
         "bad\xff\n    x\nctl\n    a\x1b[31m\ngood\n    Good\n",
         {{"good", "Good"}}},
    };
    // In the last case "bad\xff" is dropped for its name and "ctl" for the escape character in its
    // description, yet parsing goes on and "good" is kept.
    for (const auto& c : cases) EXPECT_EQ(parse_capture_list(c.text), c.expected) << c.name;
}

TEST(CaptureList, ListsTheDevicesOfTheAlsaConfiguration) {
    testenv::TempDir home;
    // ALSA reads .asoundrc from HOME, so the listing sees this test's file and not the user's own.
    testenv::ScopedEnv home_env("HOME", home.path());
    // The hint block matters: "show on" makes arecord -L list the device, and its description is
    // the text expected below.
    testenv::write_file(home / ".asoundrc",
                        "pcm.quedramic { type file slave.pcm \"null\" file \"/dev/null\" "
                        "hint { show on description \"Quedra test microphone\" } }\n");
    auto devices = list_capture_devices();
    ASSERT_TRUE(devices) << devices.error();
    // Searches for the one device instead of comparing the whole list, because the machine's own
    // ALSA setup may add others.
    EXPECT_NE(std::find(devices->begin(), devices->end(),
                        CaptureDevice{"quedramic", "Quedra test microphone"}),
              devices->end());
}

}  // namespace
}  // namespace quedra::audio
