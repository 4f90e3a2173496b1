// The desktop's global shortcut as push-to-talk's key: the conversation with
// a test portal on the test desktop's session bus (a desktop portal cannot
// run here), what its signals do, and each way it can fail.
#include <glib.h>

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ptt/portal_source.hpp"
#include "scripted_io.hpp"
#include "test_portal.hpp"

namespace quedra::ptt {
namespace {

using namespace std::chrono_literals;
using Names = std::vector<std::string>;
using testing_portal::pump_until;
using testing_portal::TestPortal;

constexpr const char* app_id = "io.github.quedra.Desktop";

// A source over the test portal, with the app's options and a count of the
// changes it reported.
struct Started {
    // The counter is atomic because the callback may run on another thread than the test that
    // reads it. It is declared before the source so that it is destroyed after it: a change
    // reported while the source shuts down still finds a live counter.
    std::atomic<int> changes{0};
    std::unique_ptr<PortalKeySource> source;

    Started(PttKeyCell& cell, PortalOptions options = {}) {
        // Only empty texts are filled in, so a test can set its own limits, such as trigger_wait
        // or bind_limit, and keep them. The callback is replaced in any case, and it holds the
        // address of this object; the atomic member prevents copies and moves that would leave
        // that address stale.
        if (options.app_id.empty()) options.app_id = app_id;
        if (options.description.empty()) options.description = "Mantener pulsado para dictar";
        if (options.preferred_trigger.empty()) options.preferred_trigger = "Control_R";
        options.on_change = [this] { ++changes; };
        source = PortalKeySource::start(cell, std::move(options));
    }
    // Waits until the portal answered (bound or failed), without hanging.
    PortalStatus settled(std::chrono::milliseconds limit = 20s) {
        pump_until(
            [&] { return source->status().phase != PortalPhase::binding && changes.load() > 0; },
            limit);
        return source->status();
    }
};

TEST(ShortcutFilter, ActivatedWhileHeldIsTheSamePress) {
    const struct {
        const char* name;
        std::vector<bool> signals;  // true = Activated
        Names emitted;
    } rows[] = {
        {"press and release", {true, false}, {"ptt-press", "ptt-release"}},
        {"activated again while held", {true, true, true, false}, {"ptt-press", "ptt-release"}},
        {"a release never pressed", {false}, {}},
        {"two taps",
         {true, false, true, false},
         {"ptt-press", "ptt-release", "ptt-press", "ptt-release"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The filter remembers whether the shortcut is held, so each row starts with a new one;
        // state left from an earlier row would swallow a press or let a stray release through.
        ShortcutFilter filter;
        Names emitted;
        for (bool activated : row.signals) {
            // A null result means the signal changed nothing. For true, true, true, false the
            // calls give ptt-press, null, null, ptt-release.
            if (const char* name = filter.on_signal(activated)) emitted.emplace_back(name);
        }
        EXPECT_EQ(emitted, row.emitted);
    }
}

// The list is in order of preference and each entry is matched by its language, so region,
// encoding and variant do not matter: ca_ES.UTF-8@valencia gives Catalan. C does not count as
// English; with nothing else that matches, the text is Spanish.
TEST(ShortcutDescription, InTheSessionLanguageTheAppSpeaks) {
    const struct {
        std::vector<std::string> languages;
        const char* description;
    } rows[] = {
        {{"es_ES.UTF-8", "es_ES", "es", "C"}, "Mantener pulsado para dictar"},
        {{"ca_ES.UTF-8@valencia", "ca", "C"}, "Mantén premut per dictar"},
        {{"en_GB.UTF-8", "en", "C"}, "Hold to dictate"},
        {{"fr_FR", "fr", "C"}, "Maintenir enfoncé pour dicter"},
        {{"it", "C"}, "Tieni premuto per dettare"},
        {{"de_AT.UTF-8", "de", "C"}, "Gedrückt halten zum Diktieren"},
        // The first language the app speaks wins (LANGUAGE=pt:fr).
        {{"pt_BR", "pt", "fr", "C"}, "Maintenir enfoncé pour dicter"},
        {{"ja_JP.UTF-8", "ja", "C"}, "Mantener pulsado para dictar"},
        {{"C"}, "Mantener pulsado para dictar"},
        {{}, "Mantener pulsado para dictar"},
    };
    for (const auto& row : rows) {
        // The message guards against the empty list, where front() would be undefined behaviour.
        EXPECT_EQ(shortcut_description(row.languages), row.description)
            << (row.languages.empty() ? "(none)" : row.languages.front());
    }
}

TEST(PortalKeySource, BindsTheShortcutAndItsPressesStartAndStopATake) {
    // The portal is declared before the source that talks to it, so it is destroyed last and is
    // still there to answer when the source closes its session.
    TestPortal portal;
    testing_io::EventLog events;
    PttKeyCell cell;
    // Signals from the portal are emitted only while the portal is the chosen source, so this is
    // needed for the presses below, not for the bind itself: later tests bind with the default
    // source.
    cell.set_source(KeySource::portal);
    Started started(cell);
    auto status = started.settled();
    ASSERT_EQ(status.phase, PortalPhase::bound) << status.failure;
    EXPECT_EQ(status.trigger, "Ctrl derecho");
    EXPECT_TRUE(status.can_configure);
    EXPECT_GE(started.changes.load(), 1);

    // The app id first, then the session, then one shortcut.
    EXPECT_EQ(portal.call_names(), (Names{"Register", "CreateSession", "BindShortcuts"}));
    const auto registered = portal.calls("Register").at(0);
    const auto created = portal.calls("CreateSession").at(0);
    const auto bound = portal.calls("BindShortcuts").at(0);
    EXPECT_EQ(registered["app_id"], app_id);
    // The portal ties the app id to the D-Bus connection that registered it. A session created
    // from another connection would not carry that id.
    EXPECT_EQ(registered["sender"], created["sender"]) << "one connection of its own";
    // The portal builds the request's object path from the handle token, so the caller can
    // subscribe to the response before it makes the call and cannot miss a quick answer.
    EXPECT_TRUE(created["options"].contains("handle_token"));
    EXPECT_TRUE(created["options"].contains("session_handle_token"));
    EXPECT_EQ(bound["shortcuts"], nlohmann::json::parse(R"([["dictate", {
        "description": "Mantener pulsado para dictar", "preferred_trigger": "Control_R"}]])"));
    EXPECT_EQ(bound["parent_window"], "");

    // Press, held (the desktop says so again), release: one take.
    portal.control("Activate", "dictate");
    portal.control("Activate", "dictate");
    portal.control("Deactivate", "dictate");
    // The result of the wait is not checked here; if the events never come, the comparison of
    // names further down fails.
    pump_until([&] { return events.names().size() >= 2; }, 10s);

    // Another shortcut, and our own while another source is active: nothing.
    portal.control("Activate", "other");
    portal.control("Deactivate", "other");
    cell.set_source(KeySource::evdev);
    portal.control("Activate", "dictate");
    portal.control("Deactivate", "dictate");
    // The new trigger comes after those signals: once it is shown, they
    // were handled.
    const int before = started.changes.load();
    portal.control("Retrigger", "F9");
    ASSERT_TRUE(pump_until([&] { return started.changes.load() > before; }, 10s));
    EXPECT_EQ(started.source->status().trigger, "F9");
    EXPECT_EQ(events.names(), (Names{"ptt-press", "ptt-release"}));

    // "Cambiar atajo": the desktop's own settings for our session.
    auto configured = started.source->configure();
    ASSERT_TRUE(configured) << configured.error();
    const auto configure = portal.calls("ConfigureShortcuts");
    ASSERT_EQ(configure.size(), 1u);
    // The settings call must name the session that holds the shortcut, so the handle is compared
    // with the one used to bind.
    EXPECT_EQ(configure[0]["session"], bound["session"]);
    EXPECT_EQ(configure[0]["parent_window"], "");

    // Stopping closes the session.
    started.source.reset();
    // The portal's log is read at once, without waiting, so the close must have reached the portal
    // by the time the destructor returns.
    EXPECT_EQ(portal.calls("Session.Close").size(), 1u);
}

// Portals that differ but still bind.
TEST(PortalKeySource, BindsWithEveryPortalThatCan) {
    const struct {
        const char* name;
        std::vector<std::string> options;
        Names calls;
        bool can_configure;
    } rows[] = {
        {"no host registry", {"--no-registry"}, {"CreateSession", "BindShortcuts"}, true},
        {"registration refused",
         {"--refuse-register"},
         {"Register", "CreateSession", "BindShortcuts"},
         true},
        {"an older portal's request paths",
         {"--other-handle"},
         {"Register", "CreateSession", "BindShortcuts"},
         true},
        {"version 1", {"--version", "1"}, {"Register", "CreateSession", "BindShortcuts"}, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row starts its own portal because the options are fixed at its start and the
        // recorded calls must belong to that row alone.
        TestPortal portal(row.options);
        PttKeyCell cell;
        cell.set_source(KeySource::portal);
        Started started(cell);
        auto status = started.settled();
        ASSERT_EQ(status.phase, PortalPhase::bound) << status.failure;
        EXPECT_EQ(portal.call_names(), row.calls);
        EXPECT_EQ(status.can_configure, row.can_configure);
        auto configured = started.source->configure();
        EXPECT_EQ(configured.ok(), row.can_configure);
        if (!row.can_configure) {
            EXPECT_EQ(configured.error(),
                      "el escritorio no deja cambiar el atajo desde la aplicación "
                      "(portal GlobalShortcuts versión 1)");
            // With version 1 the refusal comes from the source itself, and no call is sent to the
            // portal.
            EXPECT_TRUE(portal.calls("ConfigureShortcuts").empty());
        }
    }
}

// The page sends its key about a second after start: the bind waits for it
// a little, so that the desktop proposes the key the user chose.
TEST(PortalKeySource, TheBindProposesTheKeyTheAppLearnsAfterStart) {
    const struct {
        const char* name;
        std::chrono::milliseconds wait;
        std::optional<std::string> proposed;
        const char* preferred;
    } rows[] = {
        {"proposed while the bind waits", 60s, "F12", "F12"},
        {"nothing proposed: the key at start", 300ms, std::nullopt, "Control_R"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TestPortal portal;
        PttKeyCell cell;
        PortalOptions options;
        options.trigger_wait = row.wait;
        Started started(cell, options);
        // The proposal is sent only after the session request has been seen, so it arrives while
        // the source is already running, as a key sent by the page would, and not as part of the
        // start options.
        ASSERT_TRUE(pump_until([&] { return !portal.calls("CreateSession").empty(); }, 20s));
        if (row.proposed) started.source->propose_trigger(*row.proposed);
        // Well before the wait ends when the key came.
        ASSERT_EQ(started.settled(20s).phase, PortalPhase::bound);
        const auto bound = portal.calls("BindShortcuts");
        ASSERT_EQ(bound.size(), 1u);
        EXPECT_EQ(bound[0]["shortcuts"][0][1]["preferred_trigger"], row.preferred);
        // Once bound the desktop's shortcut is the user's to change.
        started.source->propose_trigger("Pause");
        // A proposal after the bind must not ask the desktop again, so the count stays at one.
        EXPECT_EQ(portal.calls("BindShortcuts").size(), 1u);
    }
}

TEST(PortalKeySource, EachFailureSaysWhyAndNeverHangs) {
    const struct {
        const char* name;
        bool run_portal;
        std::vector<std::string> options;
        std::string failure;  // the whole text, or its start when it ends in ": "
    } rows[] = {
        {"cancelled in the dialog",
         true,
         {"--bind", "cancel"},
         "el escritorio no enlazó el atajo: cancelado en el diálogo del escritorio"},
        {"no key chosen",
         true,
         {"--bind", "nothing"},
         "el escritorio no enlazó el atajo: no eligiste ninguna tecla"},
        {"the dialog failed",
         true,
         {"--bind", "error"},
         "el escritorio no enlazó el atajo: el portal respondió con un error (código 2)"},
        {"no GlobalShortcuts",
         true,
         {"--no-shortcuts"},
         "el escritorio no ofrece atajos globales (portal GlobalShortcuts)"},
        {"no session",
         true,
         {"--session", "refuse"},
         "el portal no abrió una sesión de atajos: el portal respondió con un error (código 2)"},
        {"no portal at all", false, {}, "no hay portal de escritorio en el bus de sesión: "},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The optional stays empty in the row without a portal, so nothing on the bus answers to
        // the portal's name.
        std::optional<TestPortal> portal;
        if (row.run_portal) portal.emplace(row.options);
        PttKeyCell cell;
        Started started(cell);
        auto status = started.settled();
        ASSERT_EQ(status.phase, PortalPhase::failed);
        // An expected text ending in a colon and a blank is only a prefix, because what follows is
        // the bus's own message, which varies between systems. The size check makes sure that such
        // a message was really appended.
        if (row.failure.ends_with(": ")) {
            EXPECT_TRUE(status.failure.starts_with(row.failure)) << status.failure;
            EXPECT_GT(status.failure.size(), row.failure.size()) << "and the bus's reason";
        } else {
            EXPECT_EQ(status.failure, row.failure);
        }
        EXPECT_FALSE(status.can_configure);
        // A failure is reported exactly once: the phase goes from binding to failed, with no
        // change announced in between.
        EXPECT_EQ(started.changes.load(), 1);
        // After a failure there is no session to configure, so the request is turned down with its
        // own message and not with the reason for the failed bind.
        EXPECT_EQ(started.source->configure().error(), "el atajo del escritorio no está enlazado");
    }
}

TEST(PortalKeySource, ADialogLeftOpenIsClosedAtItsTimeLimit) {
    TestPortal portal({"--bind", "hang"});
    PttKeyCell cell;
    PortalOptions options;
    // Shortens the limit so that the test ends quickly. The limit also appears in the failure
    // text, so changing it here means changing the expected "1 s" below.
    options.bind_limit = 1s;
    Started started(cell, options);
    auto status = started.settled();
    ASSERT_EQ(status.phase, PortalPhase::failed);
    EXPECT_EQ(status.failure, "el escritorio no enlazó el atajo: sin respuesta en 1 s");
    const auto closed = portal.calls("Request.Close");
    ASSERT_EQ(closed.size(), 1u);
    // The path shows that the call went to the request object, which stands for the open dialog,
    // and not to the session.
    EXPECT_NE(closed[0]["path"].get<std::string>().find("/request/"), std::string::npos);
}

TEST(PortalKeySource, StoppingWhileTheDialogIsOpenEndsAtOnce) {
    TestPortal portal({"--bind", "hang"});
    PttKeyCell cell;
    Started started(cell);
    // The source must be stopped after the bind request has reached the portal. Stopping sooner
    // would test an earlier stage, with no dialog to withdraw.
    ASSERT_TRUE(pump_until([&] { return !portal.calls("BindShortcuts").empty(); }, 20s));
    const auto begin = std::chrono::steady_clock::now();
    started.source.reset();
    // The bind limit is left at its default here, so the stop has to interrupt the pending request
    // instead of waiting for an answer that never comes. Both the request and the session must be
    // closed by the time reset returns, since the calls are counted straight after it.
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 5s);
    EXPECT_EQ(portal.calls("Request.Close").size(), 1u) << "the dialog is withdrawn";
    EXPECT_EQ(portal.calls("Session.Close").size(), 1u);
}

}  // namespace
}  // namespace quedra::ptt
