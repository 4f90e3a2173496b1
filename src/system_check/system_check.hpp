#pragma once

// The system check: why dictation could not work on this computer, and how
// to fix it. Five rows (keyboards, microphone, model, delivery, desktop),
// probed at the same time; the whole check takes under 3 s.

#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "ptt/listener.hpp"
#include "system_check/probes.hpp"

namespace quedra::system_check {

// What the check is about: the page's settings and what the app runs.
struct Request {
    std::optional<std::string> device;  // the chosen microphone (audio_device rules)
    std::string model = "small";
    std::string language;  // the spoken language chosen ("" or "auto": the model chooses)
    bool autotype = true;
    bool copy_clipboard = true;
    std::optional<bool> autostart_wanted;
    bool autostart_present = false;
    std::string key_name = "KEY_RIGHTCTRL";
    // The keyboards the key listener listens to; none when it never started.
    std::shared_ptr<const ptt::linux_impl::KeyboardSet> keyboards;
    // The key's active source: "xinput2", "evdev", "portal" or "binding".
    std::string key_source = "evdev";
    std::string xkb_key = "Control_R";
    // The desktop's global shortcut: "off", "binding", "bound" or "failed".
    std::string portal = "off";
    std::string portal_trigger;
    std::string portal_failure;
};

// Runs every probe (microphone, delivery and desktop on threads of their own)
// and answers report_json of the five rows. The microphone's level goes to
// `level` while it is measured.
nlohmann::json run_system_check(const Request& request, const LevelSink& level = {});

}  // namespace quedra::system_check
