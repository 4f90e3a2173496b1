#pragma once

// The system check's report: what was found on this computer (the facts) and
// how it reads for the user (the rows). Turning facts into rows is pure, so
// every finding and hint can be tested without the devices it is about.
//
// A row carries codes and values, not sentences: the page words them in the
// user's language. Commands in hints are meant to be copied into a terminal.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace quedra::system_check {

enum class Level { ok, warning, error };

std::string level_name(Level level);

// One thing found, worded by the page from its code and values.
struct Finding {
    Level level = Level::ok;
    std::string code{};
    nlohmann::json values = nlohmann::json::object();
};

// How to fix a finding: a text the page words from its code, and commands to
// copy (none when the fix is not a command).
struct Hint {
    std::string code{};
    std::vector<std::string> commands{};
    nlohmann::json values = nlohmann::json::object();
};

struct Row {
    std::string check{};  // "keyboards", "microphone", "model", "delivery", "desktop"
    std::vector<Finding> findings{};
    std::vector<Hint> hints{};
    // A failure of this row means no dictation can happen at all (no
    // keyboard, no microphone, no way to deliver the text).
    bool stops_dictation = false;

    Level status() const;  // the worst of its findings
};

struct KeyboardFacts {
    int devices = 0;                  // event devices under the input folder
    int readable = 0;                 // of those, the ones this process can open
    bool in_input_group = false;      // this process holds the group now
    bool input_group_listed = false;  // the user is listed in it (maybe since this login)
    int listening = 0;                // keyboards with a listener thread
    std::string key_name{};           // the armed push-to-talk key, "KEY_RIGHTCTRL"
    // Where the key comes from: "xinput2", "evdev", "portal" or "binding".
    std::string source = "evdev";
    std::string xkb_key = "Control_R";  // the key as compositors name it
    // The desktop's global shortcut: "off" (not asked for: an X11 session),
    // "binding", "bound" or "failed", with its trigger or why it failed.
    std::string portal = "off";
    std::string portal_trigger{};
    std::string portal_failure{};
};

struct MicrophoneFacts {
    std::string device{};
    bool opened = false;
    std::string error{};                 // why it did not open, as the recorder said
    std::optional<double> level_dbfs{};  // the loudest 20 ms of the test capture
};

struct ModelFacts {
    std::string name{};
    bool known = false;
    std::string engine{};         // "Whisper" or "Parakeet"; empty for a name outside the catalogue
    std::string language{};       // the spoken language chosen, as the page sent it
    bool covers_language = true;  // the model recognises that language
    bool present = false;         // a file is there
    bool valid = false;           // and it has the model's size and magic
    std::uint64_t size_bytes = 0;
};

struct InjectorFacts {
    bool found = false;   // the program starts
    bool usable = false;  // and can reach what it needs (display, daemon)
};

struct DeliveryFacts {
    bool wayland = false;
    InjectorFacts ydotool{};      // usable: ydotoold's socket answers, or /dev/uinput is writable
    InjectorFacts xtest{};        // X11 only; usable: the X server offers XTEST (found = the same)
    InjectorFacts wtype{};        // Wayland only; usable: the compositor takes its virtual keyboard
    bool remote_desktop = false;  // Wayland only: the portal offers RemoteDesktop with a keyboard
    bool wl_copy = false;         // wl-copy starts
    bool autotype = true;         // the page's auto-paste setting
    bool copy_clipboard = true;
};

struct DesktopFacts {
    bool notify_send = false;
    std::optional<std::string> notification_server{};  // its name when one answers
    bool tray_host = false;                            // a StatusNotifier host is registered
    bool tray_library = false;                         // the indicator library is loaded
    std::optional<bool> autostart_wanted{};            // the page's setting, when sent
    bool autostart_present = false;                    // the entry file exists
};

Row keyboards_row(const KeyboardFacts& f);
Row microphone_row(const MicrophoneFacts& f);
Row model_row(const ModelFacts& f);
Row delivery_row(const DeliveryFacts& f);
Row desktop_row(const DesktopFacts& f);

// The text a device name is shown as inside a command to copy: unchanged
// when it is made of safe characters, else in single quotes.
std::string shell_word(const std::string& word);

// {"rows": [...], "stopsDictation": bool}; each row
// {"check", "status", "findings": [{"level","code","values"}],
//  "hints": [{"code","commands","values"}], "stopsDictation"}.
nlohmann::json report_json(const std::vector<Row>& rows);

}  // namespace quedra::system_check
