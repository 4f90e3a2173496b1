// How the facts of a computer read as the check's rows: statuses, finding
// codes, fix hints with their commands, and which failures stop dictation.
#include <gtest/gtest.h>

#include "system_check/report.hpp"

namespace quedra::system_check {
namespace {

// The codes in the order of the findings, repeats included, so that the comparisons below also fix
// the order in which a row tells things.
std::vector<std::string> codes(const Row& row) {
    std::vector<std::string> out;
    for (const auto& f : row.findings) out.push_back(f.code);
    return out;
}

// The same for the hints; an empty list means that the row proposes nothing to do.
std::vector<std::string> hint_codes(const Row& row) {
    std::vector<std::string> out;
    for (const auto& h : row.hints) out.push_back(h.code);
    return out;
}

// Without a shortcut from the desktop or the X server, the row depends on what can be read, and
// the hint on how far the user has got with the input group.
TEST(KeyboardsRow, ReadsListenersDevicesAndTheInputGroup) {
    struct Case {
        const char* what;
        KeyboardFacts facts;
        Level status;
        const char* finding;
        std::vector<std::string> hints;
    };
    // Facts not named keep their defaults. With nothing readable, the two group flags choose the
    // hint: neither set asks to join the group, only input_group_listed asks for a new login, and
    // in_input_group set means the group is not the problem, so the devices are. Readable devices
    // with none listening give keyboards_none instead.
    const Case cases[] = {
        {"listening",
         {.devices = 5, .readable = 5, .in_input_group = true, .listening = 2},
         Level::ok,
         "keyboards_listening",
         {}},
        {"no devices readable, not in the group",
         {.devices = 5, .readable = 0},
         Level::error,
         "keyboards_unreadable",
         {"input_group"}},
        {"no input folder at all, not in the group",
         {},
         Level::error,
         "keyboards_unreadable",
         {"input_group"}},
        {"added to the group, not yet logged in again",
         {.devices = 5, .input_group_listed = true},
         Level::error,
         "keyboards_unreadable",
         {"relogin"}},
        {"in the group, still nothing readable",
         {.devices = 5, .in_input_group = true, .input_group_listed = true},
         Level::error,
         "keyboards_unreadable",
         {"input_devices"}},
        {"devices readable but none is a keyboard",
         {.devices = 3, .readable = 3, .in_input_group = true},
         Level::error,
         "keyboards_none",
         {"keyboard_plug"}},
        // The X server gives the key: no device, no group needed.
        {"from the X server, nothing readable",
         {.devices = 5, .source = "xinput2"},
         Level::ok,
         "keyboards_xinput",
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto row = keyboards_row(c.facts);
        EXPECT_EQ(row.status(), c.status);
        // The whole list is compared, so each of these cases must give exactly one finding.
        EXPECT_EQ(codes(row), std::vector<std::string>{c.finding});
        EXPECT_EQ(hint_codes(row), c.hints);
    }
}

// On Wayland: the desktop's shortcut, or why not and what serves instead.
TEST(KeyboardsRow, TheDesktopShortcutOrWhatServesInstead) {
    // Unlike the table above, a case here may have two findings: why the shortcut failed, and what
    // serves in its place.
    struct Case {
        const char* what;
        KeyboardFacts facts;
        Level status;
        std::vector<std::string> findings;
        std::vector<std::string> hints;
    };
    // The failure comes first and the replacement second. A failed portal keeps the row at warning
    // even when a keyboard is being listened to. With portal at "binding" nothing has failed yet,
    // so only the binding is reported, with the hints for both compositors.
    const Case cases[] = {
        {"bound",
         {.source = "portal", .portal = "bound", .portal_trigger = "Ctrl derecho"},
         Level::ok,
         {"keyboards_portal"},
         {}},
        {"refused, a keyboard readable",
         {.devices = 2,
          .readable = 2,
          .in_input_group = true,
          .listening = 1,
          .portal = "failed",
          .portal_failure = "el escritorio no enlazó el atajo: no eligiste ninguna tecla"},
         Level::warning,
         {"keyboards_portal_failed", "keyboards_listening"},
         {}},
        {"no portal, nothing readable",
         {.devices = 2, .source = "binding", .portal = "failed", .portal_failure = "x"},
         Level::warning,
         {"keyboards_portal_failed", "keyboards_binding"},
         {"binding_sway", "binding_hyprland"}},
        {"the binding while the dialog is open",
         {.source = "binding", .portal = "binding"},
         Level::warning,
         {"keyboards_binding"},
         {"binding_sway", "binding_hyprland"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto row = keyboards_row(c.facts);
        EXPECT_EQ(row.status(), c.status);
        EXPECT_EQ(codes(row), c.findings);
        EXPECT_EQ(hint_codes(row), c.hints);
    }
}

// The codes alone do not say which key or which error, so the details travel in the values of a
// finding and in the commands of a hint.
TEST(KeyboardsRow, ShortcutFindingsCarryTheTriggerOrWhyAndBindingsTheKey) {
    auto bound = keyboards_row({.source = "portal", .portal = "bound", .portal_trigger = "F12"});
    // The trigger is passed on as the desktop words it.
    EXPECT_EQ(bound.findings[0].values["trigger"], "F12");

    auto failed = keyboards_row({.source = "binding",
                                 .xkb_key = "Pause",
                                 .portal = "failed",
                                 .portal_failure = "el escritorio no ofrece atajos globales"});
    // The failure is the first finding, and its text arrives unchanged under "error".
    EXPECT_EQ(failed.findings[0].values["error"], "el escritorio no ofrece atajos globales");
    ASSERT_EQ(failed.hints.size(), 2u);
    // Sway needs one line for pressing and one for releasing, both with the key from xkb_key.
    // --no-repeat keeps a held key from running the press command again and again.
    EXPECT_EQ(
        failed.hints[0].commands,
        (std::vector<std::string>{"bindsym --no-repeat Pause exec quedra-desktop --ptt press",
                                  "bindsym --release Pause exec quedra-desktop --ptt release"}));
    // Hyprland's form of the same pair: bindr acts on release, and the empty field before the
    // first comma means no modifier.
    EXPECT_EQ(failed.hints[1].commands,
              (std::vector<std::string>{"bind = , Pause, exec, quedra-desktop --ptt press",
                                        "bindr = , Pause, exec, quedra-desktop --ptt release"}));
}

// Two devices, none readable and no group flag set: the case that leads to the input_group hint.
TEST(KeyboardsRow, TheGroupHintIsTheCommandThatAddsTheUser) {
    auto row = keyboards_row({.devices = 2, .key_name = "KEY_F12"});
    ASSERT_EQ(row.hints.size(), 1u);
    // "$USER" stays unexpanded in the hint; the shell in which the user runs the command fills it
    // in.
    EXPECT_EQ(row.hints[0].commands, std::vector<std::string>{"sudo usermod -aG input \"$USER\""});
    EXPECT_EQ(row.findings[0].values["key"], "KEY_F12");
    // Compared as a JSON number: the text "2" would not be equal.
    EXPECT_EQ(row.findings[0].values["devices"], 2);
}

// Three outcomes: a device that does not open is an error, one that opens but stays under the
// threshold is a warning, and one that is heard is ok and has no hints.
TEST(MicrophoneRow, OpenLoudSilentAndClosed) {
    auto closed = microphone_row({.device = "hw:9", .opened = false, .error = "audio open error"});
    EXPECT_EQ(closed.status(), Level::error);
    EXPECT_EQ(codes(closed), std::vector<std::string>{"microphone_closed"});
    EXPECT_EQ(closed.findings[0].values["error"], "audio open error");
    ASSERT_EQ(closed.hints.size(), 1u);
    // The second command is a trial recording with the device from the facts, so the user can
    // repeat the failure outside the application. The first one is checked in the report test at
    // the end.
    EXPECT_EQ(closed.hints[0].commands[1],
              "arecord -D hw:9 -d 3 -f S16_LE -r 16000 /tmp/prueba.wav");

    auto silent = microphone_row({.device = "default", .opened = true, .level_dbfs = -70.4});
    EXPECT_EQ(silent.status(), Level::warning);
    EXPECT_EQ(codes(silent), std::vector<std::string>{"microphone_silent"});
    // The level is rounded to whole decibels for display: -70.4 reads as -70.
    EXPECT_EQ(silent.findings[0].values["levelDb"], -70.0);

    // Just above the silence rule's threshold counts as heard.
    auto heard = microphone_row({.device = "default", .opened = true, .level_dbfs = -44.0});
    // Together with the case at -46 below, this places the threshold between -46 and -44 dBFS
    // without fixing its exact value.
    EXPECT_EQ(heard.status(), Level::ok);
    EXPECT_TRUE(heard.hints.empty());
    auto below = microphone_row({.device = "default", .opened = true, .level_dbfs = -46.0});
    EXPECT_EQ(below.status(), Level::warning);

    // Digital silence has no level in dB; it reads as the floor.
    auto zeros = microphone_row({.device = "null", .opened = true});
    // level_dbfs is left empty here although the device opened; the row must put -120 in its place
    // so that the value is still a number.
    EXPECT_EQ(zeros.findings[0].values["levelDb"], -120.0);
}

// For words that end up in commands the user copies, such as the device name: what a shell would
// read as one plain word stays as it is, anything else is put in single quotes.
TEST(ShellWord, QuotesWhatAShellWouldSplitOrExpand) {
    // The colon and the comma of ALSA device names mean nothing special to a shell, so they cause
    // no quoting.
    EXPECT_EQ(shell_word("plughw:1,0"), "plughw:1,0");
    EXPECT_EQ(shell_word("default"), "default");
    EXPECT_EQ(shell_word("my mic"), "'my mic'");
    // Within single quotes a shell expands nothing, so the substitution stays mere text.
    EXPECT_EQ(shell_word("$(rm -rf ~)"), "'$(rm -rf ~)'");
    // A single quote cannot stand inside single quotes. The word is closed, an escaped quote is
    // added and a new quoted part opens: 'it'\''s'.
    EXPECT_EQ(shell_word("it's"), "'it'\\''s'");
    // Without the quotes an empty word would vanish from the command, and the next argument would
    // take its place.
    EXPECT_EQ(shell_word(""), "''");
}

// The flags build on each other: known with a valid file is ready, present but not valid is
// damaged, known but absent is a download, and a name that is not known is an error.
TEST(ModelRow, ReadyDamagedMissingUnknown) {
    EXPECT_EQ(codes(model_row({.name = "tiny",
                               .known = true,
                               .present = true,
                               .valid = true,
                               .size_bytes = 77691713})),
              std::vector<std::string>{"model_ready"});
    // The size is set although there is no file yet, because the row announces how much will be
    // downloaded.
    auto missing = model_row({.name = "small", .known = true, .size_bytes = 487601967});
    EXPECT_EQ(missing.status(), Level::warning);
    EXPECT_EQ(codes(missing), std::vector<std::string>{"model_download"});
    // The unit is 1024 * 1024 bytes: 487601967 / 1048576 is about 465.01, shown as 465. Dividing
    // by a million would give 488.
    EXPECT_EQ(missing.findings[0].values["sizeMb"], 465.0);
    EXPECT_EQ(codes(model_row({.name = "tiny", .known = true, .present = true})),
              std::vector<std::string>{"model_damaged"});
    // Only the name is given, so known keeps its default and the row cannot offer a download.
    EXPECT_EQ(model_row({.name = "huge"}).status(), Level::error);
}

TEST(ModelRow, NamesTheEngineAndALanguageItDoesNotCover) {
    // A complete and valid file, so that the language is the only thing left to complain about.
    const ModelFacts parakeet{.name = "parakeet-tdt-0.6b-v3",
                              .known = true,
                              .engine = "Parakeet",
                              .language = "ca",
                              .covers_language = false,
                              .present = true,
                              .valid = true,
                              .size_bytes = 1255897319};
    const auto row = model_row(parakeet);
    // The file is fine; the settings are not: dictation is refused until one changes.
    EXPECT_EQ(codes(row), (std::vector<std::string>{"model_language", "model_ready"}));
    // The row takes the level of its gravest finding: the error about the language outweighs the
    // model being ready.
    EXPECT_EQ(row.status(), Level::error);
    // The status and this flag are separate: a row can be an error and still leave the flag unset.
    EXPECT_FALSE(row.stops_dictation);
    // The whole object is compared, so a missing value fails the test and so does an additional
    // one.
    EXPECT_EQ(row.findings[0].values,
              (nlohmann::json{
                  {"model", "parakeet-tdt-0.6b-v3"}, {"engine", "Parakeet"}, {"language", "ca"}}));
    EXPECT_EQ(row.hints[0].code, "model_language");
    // The engine is named in the second finding too, which speaks of the file and not of the
    // language.
    EXPECT_EQ(row.findings[1].values["engine"], "Parakeet");

    // A copy in which only the language and its coverage change, so the difference in the row
    // comes from these two.
    auto covered = parakeet;
    covered.language = "es";
    covered.covers_language = true;
    EXPECT_EQ(codes(model_row(covered)), std::vector<std::string>{"model_ready"});
    EXPECT_TRUE(model_row(covered).hints.empty());
}

// Which way the text takes depends on the session, on the programs that work and on the two
// settings for pasting and copying. Each case fixes the status, the findings, the hints and the
// injector chosen.
TEST(DeliveryRow, WhichDeliveryHappens) {
    // The first flag says that the injector is there, the second that it works. The middle state
    // matters for the hints: a program that is already installed must not be offered for
    // installation.
    const InjectorFacts usable{true, true}, found{true, false}, missing{};
    struct Case {
        const char* what;
        DeliveryFacts facts;
        Level status;
        std::vector<std::string> findings;
        std::vector<std::string> hints;
        const char* injector;  // "" when none
    };
    // The defaults stand for X11 with auto-paste and clipboard copies on, so {} is a computer
    // without any injector. On X11 the order is XTEST, then ydotool; on Wayland it is wtype, the
    // RemoteDesktop portal, then ydotool. A ydotool that is found but not usable gets the hint
    // about its daemon. With copies off, having no injector is an error, while auto-paste switched
    // off by choice remains a warning.
    const Case cases[] = {
        {"X11 with XTEST", {.xtest = usable}, Level::ok, {"delivery_paste"}, {}, "XTEST"},
        {"X11: XTEST is tried before ydotool",
         {.ydotool = usable, .xtest = usable},
         Level::ok,
         {"delivery_paste"},
         {},
         "XTEST"},
        {"X11 without XTEST: ydotool",
         {.ydotool = usable},
         Level::ok,
         {"delivery_paste"},
         {},
         "ydotool"},
        {"X11, no XTEST and no ydotool",
         {},
         Level::warning,
         {"delivery_clipboard_only"},
         {"install_ydotool"},
         ""},
        {"Wayland ignores XTEST; without wtype and ydotool, both are offered",
         {.wayland = true, .xtest = usable, .wl_copy = true},
         Level::warning,
         {"delivery_clipboard_only"},
         {"install_wtype", "install_ydotool"},
         ""},
        {"Wayland, wtype without the compositor's virtual keyboard (GNOME, KDE)",
         {.wayland = true, .wtype = found, .wl_copy = true},
         Level::warning,
         {"delivery_clipboard_only"},
         {"install_ydotool"},
         ""},
        {"Wayland, wtype is tried before ydotool",
         {.wayland = true, .ydotool = usable, .wtype = usable, .wl_copy = true},
         Level::ok,
         {"delivery_paste"},
         {},
         "wtype"},
        {"Wayland on GNOME or KDE: the RemoteDesktop portal before ydotool",
         {.wayland = true,
          .ydotool = usable,
          .wtype = found,
          .remote_desktop = true,
          .wl_copy = true},
         Level::ok,
         {"delivery_paste"},
         {},
         "portal RemoteDesktop"},
        {"Wayland, wtype is tried before the portal",
         {.wayland = true, .wtype = usable, .remote_desktop = true, .wl_copy = true},
         Level::ok,
         {"delivery_paste"},
         {},
         "wtype"},
        {"X11 leaves the portal to Wayland",
         {.remote_desktop = true},
         Level::warning,
         {"delivery_clipboard_only"},
         {"install_ydotool"},
         ""},
        {"Wayland, ydotool without its daemon",
         {.wayland = true, .ydotool = found, .wtype = found, .wl_copy = true},
         Level::warning,
         {"delivery_clipboard_only"},
         {"ydotool_daemon"},
         ""},
        {"Wayland with ydotool",
         {.wayland = true, .ydotool = usable, .wl_copy = true},
         Level::ok,
         {"delivery_paste"},
         {},
         "ydotool"},
        {"Wayland without wl-copy",
         {.wayland = true, .ydotool = usable, .wl_copy = false},
         Level::warning,
         {"delivery_paste", "wl_copy_missing"},
         {"install_wl_copy"},
         "ydotool"},
        {"no injector and clipboard copies off: the text reaches nothing",
         {.xtest = missing, .copy_clipboard = false},
         Level::error,
         {"delivery_nowhere"},
         {"delivery_settings", "install_ydotool"},
         ""},
        {"auto-paste off by choice",
         {.autotype = false},
         Level::ok,
         {"delivery_clipboard_chosen"},
         {},
         ""},
        {"auto-paste and copies off: the window only",
         {.autotype = false, .copy_clipboard = false},
         Level::warning,
         {"delivery_window_only"},
         {"delivery_settings"},
         ""},
    };
    // The title of the case is put in the trace, since the assertions below are shared and would
    // not tell which case failed.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto row = delivery_row(c.facts);
        EXPECT_EQ(row.status(), c.status);
        EXPECT_EQ(codes(row), c.findings);
        EXPECT_EQ(hint_codes(row), c.hints);
        // The way of delivery is always the first finding in these cases; a missing wl-copy comes
        // after it.
        const auto& values = row.findings[0].values;
        // value returns "" when the key is absent, so a row without an injector passes whether it
        // leaves the key out or sets it empty.
        EXPECT_EQ(values.value("injector", ""), c.injector);
        // The session has to be present in each of these rows: reading a key that a const JSON
        // object lacks is not allowed, unlike value above with its fallback.
        EXPECT_EQ(values["session"], c.facts.wayland ? "wayland" : "x11");
    }
}

// One row with up to three findings in a fixed order: notifications at 0, the tray at 1 and the
// start at login at 2. The indexes below rely on it.
TEST(DesktopRow, NotificationsTrayAndStartAtLogin) {
    // Everything in order. Each variant below copies these facts and changes one of them, so the
    // changed finding can only come from that fact.
    DesktopFacts all{.notify_send = true,
                     .notification_server = "srv",
                     .tray_host = true,
                     .tray_library = true,
                     .autostart_wanted = true,
                     .autostart_present = true};
    auto ok = desktop_row(all);
    EXPECT_EQ(ok.status(), Level::ok);
    EXPECT_EQ(codes(ok), (std::vector<std::string>{"notifications_ok", "tray_ok", "autostart_on"}));
    EXPECT_EQ(ok.findings[0].values["server"], "srv");

    auto no_server = all;
    // An empty optional means that no notification server answers to a name; notify-send is still
    // there, so the code differs from the one for a missing program.
    no_server.notification_server.reset();
    EXPECT_EQ(desktop_row(no_server).status(), Level::warning);
    EXPECT_EQ(codes(desktop_row(no_server))[0], "notifications_none");

    auto no_send = all;
    no_send.notify_send = false;
    // The server is still named in these facts, yet without notify-send the row reports the
    // missing program.
    EXPECT_EQ(codes(desktop_row(no_send))[0], "notify_send_missing");

    auto no_host = all;
    no_host.tray_host = false;
    EXPECT_EQ(desktop_row(no_host).status(), Level::warning);
    // No place in the desktop to show the icon; the next variant has the place but lacks the
    // library, and gets a code of its own.
    EXPECT_EQ(codes(desktop_row(no_host))[1], "tray_none");

    auto no_library = all;
    no_library.tray_library = false;
    EXPECT_EQ(codes(desktop_row(no_library))[1], "tray_library_missing");

    auto off_but_present = all;
    // The setting says no while the entry that starts the application is still there: the two
    // disagree, and that is reported instead of plain on or off.
    off_but_present.autostart_wanted = false;
    EXPECT_EQ(codes(desktop_row(off_but_present))[2], "autostart_mismatch");
    auto unsent = all;
    // An empty wish is not the same as false: the start at login cannot be judged, so its finding
    // is left out and two remain.
    unsent.autostart_wanted.reset();
    EXPECT_EQ(desktop_row(unsent).findings.size(), 2u);

    // The desktop's problems never stop dictation.
    auto worst = all;
    worst.notify_send = false;
    worst.tray_host = false;
    // The flag is read from the finished report, which gathers it from the rows it is given.
    EXPECT_FALSE(report_json({desktop_row(worst)})["stopsDictation"]);
}

// An error alone is not enough: the closed microphone stops dictation, the unknown model does not,
// although both rows are errors.
TEST(ReportJson, StopsDictationOnlyForErrorsOfTheThreeThatMatter) {
    auto mic_error = microphone_row({.device = "x", .opened = false, .error = "e"});
    auto model_error = model_row({.name = "huge"});
    // Opened but without a level, this row is the warning about a silent microphone, which lets
    // dictation go on.
    auto mic_warning = microphone_row({.device = "x", .opened = true});
    EXPECT_TRUE(report_json({mic_error})["stopsDictation"]);
    EXPECT_FALSE(report_json({model_error})["stopsDictation"]);
    EXPECT_FALSE(report_json({mic_warning})["stopsDictation"]);

    // Rows come out in the order given, which the indexes below depend on.
    auto json = report_json({mic_error, mic_warning});
    ASSERT_EQ(json["rows"].size(), 2u);
    const auto& row = json["rows"][0];
    EXPECT_EQ(row["check"], "microphone");
    // Levels leave as text in the JSON, on the row and on each finding alike, so renaming one
    // changes what readers of the report receive.
    EXPECT_EQ(row["status"], "error");
    EXPECT_TRUE(row["stopsDictation"]);
    EXPECT_EQ(row["findings"][0]["code"], "microphone_closed");
    EXPECT_EQ(row["findings"][0]["level"], "error");
    // The command that lists the capture devices comes first, before the trial recording with the
    // configured one.
    EXPECT_EQ(row["hints"][0]["commands"][0], "arecord -l");
    // The flag belongs to each row by itself: the error in the first row does not mark the second.
    EXPECT_FALSE(json["rows"][1]["stopsDictation"]);
}

}  // namespace
}  // namespace quedra::system_check
