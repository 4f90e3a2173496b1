#pragma once

// Finding out the facts of the report on this computer. Each probe is bounded
// in time (the slowest, the microphone, takes about half a second) and never
// fails: what cannot be found out counts as absent.

#include <functional>
#include <optional>
#include <string>

#include "system_check/report.hpp"

namespace quedra::system_check {

// The input devices under dir ("event*") and how many this process can open,
// and whether the user is in the "input" group (now, and as listed).
KeyboardFacts probe_input_devices(const std::string& dir = "/dev/input");

// Called with the microphone's level (0 to 1) every 50 ms of the test capture.
using LevelSink = std::function<void(double level)>;

// Records half a second from device (arecord, raw, 16 kHz mono) and measures
// its loudest 20 ms. Gives up after 1.5 s.
MicrophoneFacts probe_microphone(const std::string& device, const LevelSink& level = {});

// The loudest 20 ms frame of raw S16_LE mono samples, in dBFS (-120 for
// digital silence or no samples).
double loudest_frame_dbfs(std::string_view raw);

// The session type and the injectors that can deliver a paste in it.
DeliveryFacts probe_delivery();

// The notification server and tray host on the session bus (each asked with
// a time-out), notify-send, and the indicator library.
DesktopFacts probe_desktop();

}  // namespace quedra::system_check
