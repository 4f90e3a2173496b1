/*
 * Judges facts that were already gathered, touching no device itself, and builds the JSON answer
 * from the result. Each row function walks an ordered chain of tests, so where two cases hold the
 * earlier one wins, and pairs a problem with hints for fixing it. The keyboard and microphone rows
 * return at the first conclusive case, while the delivery and desktop rows collect findings on
 * separate questions. Severity then flows upward: a finding has a level, the row takes the worst
 * of them, and report_json combines that with stops_dictation. Nothing is shared between calls, so
 * the rows can be built in any order.
 */
#include "system_check/report.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <string_view>

#include "whisper/level.hpp"

namespace quedra::system_check {

namespace {

// The default is an empty object because a default-constructed json is null, and the page would
// then get null instead of {} for a finding without values.
Finding finding(Level level, std::string code, nlohmann::json values = nlohmann::json::object()) {
    return {level, std::move(code), std::move(values)};
}

// Rounds to a whole number: 488,000,000 bytes are 465.4 MiB and give 465, and a size below half a
// MiB gives 0.
double mebibytes(std::uint64_t bytes) {
    return std::round(static_cast<double>(bytes) / (1024.0 * 1024.0));
}

}  // namespace

std::string level_name(Level level) {
    switch (level) {
        case Level::ok:
            return "ok";
        case Level::warning:
            return "warning";
        case Level::error:
            return "error";
    }
    // Reached only by a value outside the enumerators. The switch has no default, so a compiler
    // can warn when a new level is not handled.
    return "error";
}

Level Row::status() const {
    Level worst = Level::ok;
    // std::max compares the enumerators by their order of declaration, so Level must stay sorted
    // from ok to error. A row without findings is ok.
    for (const auto& f : findings) worst = std::max(worst, f.level);
    return worst;
}

std::string shell_word(const std::string& word) {
    // all_of is true for an empty range, so emptiness is tested apart: an empty word has to become
    // '' or it would vanish from the command and shift the arguments after it.
    const bool plain = !word.empty() && std::all_of(word.begin(), word.end(), [](char c) {
        // isalnum is undefined for negative values, which a plain char can hold for non-ASCII
        // bytes; hence the cast.
        return std::isalnum(static_cast<unsigned char>(c)) ||
               std::string_view("_:,.=/@+-").find(c) != std::string_view::npos;
    });
    if (plain) return word;
    std::string quoted = "'";
    for (char c : word) {
        if (c == '\'') {
            // Nothing can be escaped inside single quotes, so the quote is closed, an escaped one
            // added and the quoting reopened: it's becomes 'it'\''s'.
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    return quoted + "'";
}

// The source is tested before any device count, because with xinput2, portal or binding a count of
// zero readable devices is no failure.
Row keyboards_row(const KeyboardFacts& f) {
    Row row{.check = "keyboards", .stops_dictation = true};
    nlohmann::json values = {
        {"devices", f.devices}, {"readable", f.readable},           {"listening", f.listening},
        {"key", f.key_name},    {"inInputGroup", f.in_input_group}, {"source", f.source}};
    if (f.source == "xinput2") {
        // The X server hands the key to the app: no device is read.
        row.findings.push_back(finding(Level::ok, "keyboards_xinput", values));
        return row;
    }
    if (f.source == "portal") {
        values["trigger"] = f.portal_trigger;
        row.findings.push_back(finding(Level::ok, "keyboards_portal", values));
        return row;
    }
    // The desktop has no shortcut for us: why, then what serves instead.
    if (f.portal == "failed") {
        // There is no return here: the warning stays beside whatever the source gives below. With
        // evdev and two keyboards listening the row holds a warning and an ok, so its status is
        // warning. The error text also stays in the values of the later finding.
        values["error"] = f.portal_failure;
        row.findings.push_back(finding(Level::warning, "keyboards_portal_failed", values));
    }
    if (f.source == "binding") {
        // Only the compositor can hand us the key; we cannot see whether it
        // was told to.
        row.findings.push_back(finding(Level::warning, "keyboards_binding", values));
        const std::string& k = f.xkb_key;
        // Push-to-talk needs both edges of the key, so each compositor gets one line for press and
        // one for release. Without --no-repeat, holding the key would run the press command again
        // and again.
        row.hints.push_back({"binding_sway",
                             {"bindsym --no-repeat " + k + " exec quedra-desktop --ptt press",
                              "bindsym --release " + k + " exec quedra-desktop --ptt release"}});
        row.hints.push_back({"binding_hyprland",
                             {"bind = , " + k + ", exec, quedra-desktop --ptt press",
                              "bindr = , " + k + ", exec, quedra-desktop --ptt release"}});
        return row;
    }
    if (f.listening > 0) {
        row.findings.push_back(finding(Level::ok, "keyboards_listening", values));
        return row;
    }
    // Also true when there are no devices at all. The hint depends on the group: listed but not
    // yet held, not held, or held and still nothing opens, where the owner and mode of the device
    // files are what is left to look at.
    if (f.readable == 0) {
        row.findings.push_back(finding(Level::error, "keyboards_unreadable", values));
        if (f.input_group_listed && !f.in_input_group) {
            // usermod was run, but the group only counts from the next login.
            row.hints.push_back({"relogin", {"id -nG"}});
        } else if (!f.in_input_group) {
            row.hints.push_back({"input_group", {"sudo usermod -aG input \"$USER\""}});
        } else {
            row.hints.push_back({"input_devices", {"ls -l /dev/input/event*"}});
        }
        return row;
    }
    // Some device can be opened, yet no keyboard is listened to, so permissions are not the cause
    // and the hint has no command.
    row.findings.push_back(finding(Level::error, "keyboards_none", values));
    row.hints.push_back({"keyboard_plug", {}});
    return row;
}

Row microphone_row(const MicrophoneFacts& f) {
    Row row{.check = "microphone", .stops_dictation = true};
    nlohmann::json values = {{"device", f.device}};
    // Built once for both failing cases. The device name goes through shell_word because a blank
    // or quote in it would break the copied command.
    const auto test_take =
        "arecord -D " + shell_word(f.device) + " -d 3 -f S16_LE -r 16000 /tmp/prueba.wav";
    if (!f.opened) {
        values["error"] = f.error;
        row.findings.push_back(finding(Level::error, "microphone_closed", values));
        row.hints.push_back({"microphone_choose", {"arecord -l", test_take}});
        return row;
    }
    // Opened but not measured counts as -120, the value used for digital silence.
    const double level = f.level_dbfs.value_or(-120.0);
    // The lower bound also catches minus infinity, which JSON cannot express. Only the shown value
    // is rounded; the comparison below uses the exact level.
    values["levelDb"] = std::round(std::max(level, -120.0));
    if (level < whisper::threshold_dbfs) {
        row.findings.push_back(finding(Level::warning, "microphone_silent", values));
        row.hints.push_back({"microphone_volume", {"alsamixer -V capture", test_take}});
        return row;
    }
    row.findings.push_back(finding(Level::ok, "microphone_ok", values));
    return row;
}

// Leaves stops_dictation false, so an error here marks the row but not the whole report as
// stopping dictation.
Row model_row(const ModelFacts& f) {
    Row row{.check = "model"};
    const nlohmann::json values = {
        {"model", f.name}, {"engine", f.engine}, {"sizeMb", mebibytes(f.size_bytes)}};
    // Outside the catalogue neither the language nor the file can be judged, so the row ends here.
    if (!f.known) {
        row.findings.push_back(finding(Level::error, "model_unknown", values));
        row.hints.push_back({"model_choose", {}});
        return row;
    }
    // Dictation with these settings is refused until one of them changes.
    if (!f.covers_language) {
        // Does not return: the state of the file is reported too. A ready model that lacks the
        // language gives an error and an ok, and the row reads error.
        row.findings.push_back(
            finding(Level::error, "model_language",
                    {{"model", f.name}, {"engine", f.engine}, {"language", f.language}}));
        row.hints.push_back({"model_language", {}});
    }
    // valid must be tested before present, since probe_model looks for the file only when the
    // model is not valid and leaves present false for a ready one.
    if (f.valid) {
        row.findings.push_back(finding(Level::ok, "model_ready", values));
    } else if (f.present) {
        row.findings.push_back(finding(Level::warning, "model_damaged", values));
    } else {
        row.findings.push_back(finding(Level::warning, "model_download", values));
    }
    return row;
}

Row delivery_row(const DeliveryFacts& f) {
    Row row{.check = "delivery", .stops_dictation = true};
    const std::string session = f.wayland ? "wayland" : "x11";
    // The first the paste would use, in its order (session_injectors).
    std::string injector;
    // ydotool comes last and without a session test, as it serves both: on X11 without a usable
    // XTEST it is chosen if its own test passed.
    if (!f.wayland && f.xtest.usable) {
        injector = "XTEST";
    } else if (f.wayland && f.wtype.usable) {
        injector = "wtype";
    } else if (f.wayland && f.remote_desktop) {
        injector = "portal RemoteDesktop";
    } else if (f.ydotool.usable) {
        injector = "ydotool";
    }
    // Tells a program that is missing from one that is found but cannot work; the caller gives the
    // word for the second case.
    auto state = [](const InjectorFacts& i, const char* unusable) {
        return i.usable ? "usable" : i.found ? unusable : "missing";
    };
    nlohmann::json values = {
        {"session", session}, {"ydotool", state(f.ydotool, "no_daemon")}, {"wlCopy", f.wl_copy}};
    if (f.wayland) {
        values["wtype"] = state(f.wtype, "no_protocol");
    } else {
        values["xtest"] = state(f.xtest, "missing");
    }
    // Absent, rather than empty, when nothing can paste.
    if (!injector.empty()) values["injector"] = injector;

    if (!f.autotype) {
        // The user's own choice: the text shows in the window only.
        row.findings.push_back(finding(
            f.copy_clipboard ? Level::ok : Level::warning,
            f.copy_clipboard ? "delivery_clipboard_chosen" : "delivery_window_only", values));
        if (!f.copy_clipboard) row.hints.push_back({"delivery_settings", {}});
    } else if (!injector.empty()) {
        row.findings.push_back(finding(Level::ok, "delivery_paste", values));
    } else {
        // A paste that no injector performs leaves the text on the clipboard,
        // and only when clipboard copies are on.
        row.findings.push_back(
            finding(f.copy_clipboard ? Level::warning : Level::error,
                    f.copy_clipboard ? "delivery_clipboard_only" : "delivery_nowhere", values));
        if (!f.copy_clipboard) row.hints.push_back({"delivery_settings", {}});
        // Offered only when wtype is missing. If it is found but unusable, the compositor does not
        // take it and installing would change nothing.
        if (f.wayland && !f.wtype.found) {
            row.hints.push_back({"install_wtype", {"sudo apt install wtype"}});
        }
        // No injector was chosen, so ydotool is known to be unusable here: found means its daemon
        // or device is the obstacle.
        if (f.ydotool.found) {
            row.hints.push_back({"ydotool_daemon", {"ydotoold &", "ls -l /dev/uinput"}});
        } else {
            row.hints.push_back({"install_ydotool", {"sudo apt install ydotool"}});
        }
    }
    // Independent of the cases above, so a working paste can still end up in a row with status
    // warning.
    if (f.wayland && !f.wl_copy) {
        row.findings.push_back(finding(Level::warning, "wl_copy_missing", values));
        row.hints.push_back({"install_wl_copy", {"sudo apt install wl-clipboard"}});
    }
    return row;
}

// Answers three separate questions (notifications, tray, start at login) with one finding each at
// most, and none is ever an error.
Row desktop_row(const DesktopFacts& f) {
    Row row{.check = "desktop"};
    if (!f.notify_send) {
        row.findings.push_back(finding(Level::warning, "notify_send_missing"));
        row.hints.push_back({"install_notify_send", {"sudo apt install libnotify-bin"}});
    } else if (!f.notification_server) {
        row.findings.push_back(finding(Level::warning, "notifications_none"));
        row.hints.push_back({"notification_server", {}});
    } else {
        // The server name may be dereferenced only in this branch, after the test above has shown
        // that it is set.
        row.findings.push_back(
            finding(Level::ok, "notifications_ok", {{"server", *f.notification_server}}));
    }
    if (!f.tray_library) {
        row.findings.push_back(finding(Level::warning, "tray_library_missing"));
        row.hints.push_back(
            {"install_tray_library", {"sudo apt install libayatana-appindicator3-1"}});
    } else if (!f.tray_host) {
        row.findings.push_back(finding(Level::warning, "tray_none"));
        row.hints.push_back({"tray_host", {"sudo apt install gnome-shell-extension-appindicator"}});
    } else {
        row.findings.push_back(finding(Level::ok, "tray_ok"));
    }
    // Tests whether the setting was sent, not its value: a wanted false with no entry file still
    // gives autostart_off, while an unsent one gives no finding.
    if (f.autostart_wanted) {
        if (*f.autostart_wanted == f.autostart_present) {
            row.findings.push_back(
                finding(Level::ok, f.autostart_present ? "autostart_on" : "autostart_off"));
        } else {
            row.findings.push_back(
                finding(Level::warning, "autostart_mismatch", {{"wanted", *f.autostart_wanted}}));
            row.hints.push_back({"autostart_toggle", {}});
        }
    }
    return row;
}

nlohmann::json report_json(const std::vector<Row>& rows) {
    // Made an array explicitly, so that an empty list is written as [] and not as null.
    auto list = nlohmann::json::array();
    bool stops = false;
    for (const auto& row : rows) {
        auto findings = nlohmann::json::array();
        for (const auto& f : row.findings) {
            findings.push_back(
                {{"level", level_name(f.level)}, {"code", f.code}, {"values", f.values}});
        }
        auto hints = nlohmann::json::array();
        for (const auto& h : row.hints) {
            hints.push_back({{"code", h.code}, {"commands", h.commands}, {"values", h.values}});
        }
        // Both parts are needed: a model row with an error gives false, a keyboard row with only a
        // warning too. One true row is enough to set the flag of the whole report.
        const bool row_stops = row.stops_dictation && row.status() == Level::error;
        stops = stops || row_stops;
        list.push_back({{"check", row.check},
                        {"status", level_name(row.status())},
                        {"findings", findings},
                        {"hints", hints},
                        {"stopsDictation", row_stops}});
    }
    return {{"rows", list}, {"stopsDictation", stops}};
}

}  // namespace quedra::system_check
