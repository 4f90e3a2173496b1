// Keys through the RemoteDesktop portal. A desktop portal cannot run here:
// the conversation is checked against the test portal, which owns the
// portal's name on the test desktop's private bus, plays the desktop's
// permission dialog and records every call and key it was sent.
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "delivery/desktop.hpp"
#include "delivery/paste_at_cursor.hpp"
#include "delivery/remote_desktop.hpp"
#include "ptt/test_portal.hpp"
#include "support/test_env.hpp"

namespace quedra::delivery {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Keys = std::vector<std::pair<int, int>>;  // (keycode, state)
using testing_portal::TestPortal;

// What reached the portal as keys, in order.
Keys keys_sent(const TestPortal& portal) {
    // A call that lacks a field yields -1, which no expected row contains, so a malformed call
    // shows up as a mismatch instead of dropping out of the list.
    Keys keys;
    for (const auto& call : portal.calls("RemoteDesktop.NotifyKeyboardKeycode"))
        keys.emplace_back(call.value("keycode", -1), call.value("state", -1));
    return keys;
}

// The portal's record only grows while it runs, so this is a total since that portal started, not
// since the last chord.
std::size_t count(const TestPortal& portal, const std::string& name) {
    return portal.calls(name).size();
}

// A RemoteDesktop whose grant is kept in a file of the test's own.
struct Remote {
    // Must stay above token_file, whose initializer reads dir.path(): members are initialized in
    // declaration order.
    testenv::TempDir dir;
    // Nothing here creates the "app" directory, so a token can be saved only if the code under
    // test makes the missing parent itself.
    std::filesystem::path token_file = std::filesystem::path(dir.path()) / "app" / "token";
    RemoteDesktopOptions options(std::chrono::milliseconds start_limit = 20s) const {
        return {.app_id = "io.github.quedra.Desktop",
                .token_file = token_file,
                .start_limit = start_limit};
    }
};

// The portal is declared first and so destroyed last: the RemoteDesktop is gone before the portal
// it talks to. The other tests with a portal keep the same order.
TEST(RemoteDesktop, ChordsArriveAsKeycodesInOneSession) {
    TestPortal portal({"--remote-desktop"});
    Remote remote;
    RemoteDesktop desktop(remote.options());
    const struct {
        const char* name;
        PasteChord chord;
        // State 1 is a press and 0 a release. Modifiers go down first and come up in reverse
        // order, so Ctrl+Shift+V is 29, 42, 47 down, then 47, 42, 29 up.
        Keys keys;
    } rows[] = {
        {"Ctrl+V", PasteChord::ctrl_v, {{29, 1}, {47, 1}, {47, 0}, {29, 0}}},
        {"Ctrl+Shift+V",
         PasteChord::ctrl_shift_v,
         {{29, 1}, {42, 1}, {47, 1}, {47, 0}, {42, 0}, {29, 0}}},
        {"Shift+Insert", PasteChord::shift_insert, {{42, 1}, {110, 1}, {110, 0}, {42, 0}}},
        {"Ctrl+V again", PasteChord::ctrl_v, {{29, 1}, {47, 1}, {47, 0}, {29, 0}}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The keys of earlier rows stay in the record, so each row compares only the tail past
        // this mark. It is 0, 4, 10 and 14 for the four rows, as the chords before them add 4, 6
        // and 4 entries.
        const std::size_t before = keys_sent(portal).size();
        auto sent = desktop.send_keys(chord_keycodes(row.chord));
        ASSERT_TRUE(sent) << sent.error();
        const Keys all = keys_sent(portal);
        EXPECT_EQ(Keys(all.begin() + static_cast<long>(before), all.end()), row.keys);
    }
    // One session and one permission dialog for every chord; the app says
    // who it is before its first portal call.
    const std::vector<std::string> first{"Register", "RemoteDesktop.CreateSession",
                                         "RemoteDesktop.SelectDevices", "RemoteDesktop.Start"};
    const auto names = portal.call_names();
    // Fatal on purpose: the next line copies the first four names and would read past the end of a
    // shorter list.
    ASSERT_GE(names.size(), first.size());
    EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 4), first);
    EXPECT_EQ(count(portal, "RemoteDesktop.CreateSession"), 1u);
    EXPECT_EQ(count(portal, "RemoteDesktop.Start"), 1u);
    // The fallback given to value() here and below is a wrong answer (empty id, 0, true, "?"), so
    // a field missing from the record fails the check instead of passing it.
    EXPECT_EQ(portal.calls("Register").at(0).value("app_id", ""), "io.github.quedra.Desktop");
    const auto select = portal.calls("RemoteDesktop.SelectDevices").at(0);
    EXPECT_EQ(select.value("types", 0), 1);         // the keyboard alone
    EXPECT_EQ(select.value("persist_mode", 0), 2);  // until revoked
    EXPECT_FALSE(select.value("restore_token", true));
    EXPECT_EQ(portal.calls("RemoteDesktop.Start").at(0).value("parent_window", "?"), "");
}

TEST(RemoteDesktop, TheGrantIsKeptPrivatelyAndSparesTheNextDialog) {
    TestPortal portal({"--remote-desktop", "--restore-token", "grant"});
    Remote remote;
    {
        // The inner scope ends the first object before the second exists, so the grant can pass
        // between them only through the token file.
        RemoteDesktop desktop(remote.options());
        auto sent = desktop.send_keys(chord_keycodes(PasteChord::ctrl_v));
        ASSERT_TRUE(sent) << sent.error();
    }
    ASSERT_TRUE(std::filesystem::exists(remote.token_file));
    struct stat st {};
    ASSERT_EQ(::stat(remote.token_file.c_str(), &st), 0);
    // The mask drops the file type bits that st_mode also carries and leaves the permissions: read
    // and write for the owner, nothing for others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const std::string first_token = testenv::read_file(remote.token_file);
    // rfind with position 0 tests for a prefix. The exact token is kept for the comparison after
    // the second start.
    EXPECT_EQ(first_token.rfind("grant-", 0), 0u) << first_token;

    // The application starts again: a new object, the same file.
    RemoteDesktop again(remote.options());
    auto sent = again.send_keys(chord_keycodes(PasteChord::ctrl_v));
    ASSERT_TRUE(sent) << sent.error();
    const auto selects = portal.calls("RemoteDesktop.SelectDevices");
    const auto starts = portal.calls("RemoteDesktop.Start");
    ASSERT_EQ(selects.size(), 2u);
    ASSERT_EQ(starts.size(), 2u);
    // Index 1 is the second object's request. The first had no token file to read, so only this
    // one can carry a token, and only its Start may go without the dialog.
    EXPECT_TRUE(selects[1].value("restore_token", false));
    EXPECT_TRUE(selects[1].value("known_token", false));
    EXPECT_TRUE(starts[0].value("dialog", false));
    EXPECT_FALSE(starts[1].value("dialog", true)) << "a second permission dialog";
    // A token is good once: the new one replaced it, still private.
    EXPECT_NE(testenv::read_file(remote.token_file), first_token);
    // Asked again because st still holds the first file's mode, and replacing a file can give it
    // new permissions.
    ASSERT_EQ(::stat(remote.token_file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Nothing else was left beside it (no temporary file).
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator(remote.token_file.parent_path()))
        ++files;
    EXPECT_EQ(files, 1u);
}

TEST(RemoteDesktop, AClosedSessionIsStartedAgainWithoutADialog) {
    TestPortal portal({"--remote-desktop", "--restore-token", "grant"});
    Remote remote;
    RemoteDesktop desktop(remote.options());
    ASSERT_TRUE(desktop.send_keys(chord_keycodes(PasteChord::ctrl_v)));
    // The desktop ends the session (its indicator's stop button).
    portal.control("CloseSessions");
    // Taken after the session was closed, so it holds the four entries of the first chord and the
    // total must end at eight. Exactly four more means the chord was neither lost with the old
    // session nor sent twice.
    const std::size_t before = keys_sent(portal).size();
    auto sent = desktop.send_keys(chord_keycodes(PasteChord::ctrl_v));
    ASSERT_TRUE(sent) << sent.error();
    EXPECT_EQ(keys_sent(portal).size(), before + 4);
    const auto starts = portal.calls("RemoteDesktop.Start");
    ASSERT_EQ(starts.size(), 2u);
    EXPECT_EQ(count(portal, "RemoteDesktop.CreateSession"), 2u);
    EXPECT_FALSE(starts[1].value("dialog", true));
}

TEST(RemoteDesktop, ARefusalIsRememberedForTheRun) {
    const struct {
        const char* name;
        const char* answer;  // how the dialog ends
    } rows[] = {
        {"cancelled", "cancel"},
        {"other error", "error"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A fresh portal, token directory and object for each row, so the call counts start at
        // zero and one row's refusal cannot answer for the next.
        TestPortal portal({"--remote-desktop", "--start", row.answer, "--start-delay", "50"});
        Remote remote;
        RemoteDesktop desktop(remote.options());
        auto refused = desktop.send_keys(chord_keycodes(PasteChord::ctrl_v));
        ASSERT_FALSE(refused);
        EXPECT_NE(refused.error().find("diálogo del escritorio"), std::string::npos)
            << refused.error();
        // Later pastes do not ask again, and fail at once.
        const auto started = Clock::now();
        auto again = desktop.send_keys(chord_keycodes(PasteChord::ctrl_v));
        // Far below the 20 s start limit, so the second failure cannot come from waiting on a
        // dialog. The Start count of 1 below confirms that none was opened.
        EXPECT_LT(Clock::now() - started, 1s);
        ASSERT_FALSE(again);
        EXPECT_EQ(again.error(), refused.error());
        EXPECT_EQ(count(portal, "RemoteDesktop.Start"), 1u);
        EXPECT_TRUE(keys_sent(portal).empty());
        EXPECT_FALSE(std::filesystem::exists(remote.token_file));
        // Forgetting (a restart) asks again.
        desktop.forget();
        // The portal still gives the row's refusal, so this call fails as well. What shows that
        // the memory was cleared is the second Start.
        EXPECT_FALSE(desktop.send_keys(chord_keycodes(PasteChord::ctrl_v)));
        EXPECT_EQ(count(portal, "RemoteDesktop.Start"), 2u);
    }
}

TEST(RemoteDesktop, AnUnansweredDialogIsWithdrawnAtTheLimit) {
    TestPortal portal({"--remote-desktop", "--start", "hang"});
    Remote remote;
    RemoteDesktop desktop(remote.options(1s));
    const auto started = Clock::now();
    auto sent = desktop.send_keys(chord_keycodes(PasteChord::ctrl_v));
    const auto took = Clock::now() - started;
    ASSERT_FALSE(sent);
    // The message carries the limit from the options, here 1 s, so changing remote.options(1s)
    // means changing this text too.
    EXPECT_NE(sent.error().find("sin respuesta en 1 s"), std::string::npos) << sent.error();
    // The lower bound shows that the dialog got its full time; the upper one leaves 5 s for
    // withdrawing it and closing the session.
    EXPECT_GE(took, 1s);
    EXPECT_LT(took, 6s);
    EXPECT_EQ(count(portal, "Request.Close"), 1u);  // the dialog goes away
    EXPECT_EQ(count(portal, "Session.Close"), 1u);
}

TEST(RemoteDesktop, WithoutThePortalItFailsAtOnce) {
    const struct {
        const char* name;
        bool portal;  // a portal without RemoteDesktop, or none at all
        const char* says;
    } rows[] = {
        {"no portal on the bus", false, "no hay portal de escritorio"},
        {"a portal without RemoteDesktop", true, "portal RemoteDesktop"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::optional<TestPortal> portal;
        // Without a portal in the row the optional stays empty and nothing is started. Being local
        // to the loop, a portal ends with its row.
        if (row.portal) portal.emplace();
        Remote remote;
        RemoteDesktop desktop(remote.options());
        const auto started = Clock::now();
        auto sent = desktop.send_keys(chord_keycodes(PasteChord::ctrl_v));
        // Well under the 20 s start limit, so a missing portal must be noticed rather than waited
        // for.
        EXPECT_LT(Clock::now() - started, 2s);
        ASSERT_FALSE(sent);
        EXPECT_NE(sent.error().find(row.says), std::string::npos) << sent.error();
    }
}

// What the system check asks: the portal's AvailableDeviceTypes.
TEST(RemoteDesktop, OfferedOnlyWhereThePortalHasAKeyboardForUs) {
    const struct {
        const char* name;
        // Arguments for the test portal; an empty list leaves the optional below unset.
        std::vector<std::string> portal;  // nothing: no portal on the bus
        bool offered;
    } rows[] = {
        {"no portal on the bus", {}, false},
        {"a portal without RemoteDesktop", {"--no-shortcuts"}, false},
        {"a portal with RemoteDesktop", {"--remote-desktop"}, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::optional<TestPortal> portal;
        if (!row.portal.empty()) portal.emplace(row.portal);
        const auto started = Clock::now();
        EXPECT_EQ(remote_desktop_offered(2s), row.offered);
        // The bound equals the time handed to the call, so a "no" that comes only from using up
        // those 2 s fails here.
        EXPECT_LT(Clock::now() - started, 2s);
    }
}

// The paste's order: the portal after wtype, ydotool after the portal (a
// stand-in: no /dev/uinput here). The application's own RemoteDesktop keeps
// its grant under the data home, a test directory here.
class PasteThroughPortal : public Desktop {
  protected:
    // Declared before data_home, which takes its path, and therefore destroyed after it: the
    // directory outlives the variable that points to it.
    testenv::TempDir data;
    testenv::ScopedEnv data_home{"XDG_DATA_HOME", data.path()};
    void SetUp() override {
        Desktop::SetUp();
        // app_remote_desktop() is shared by the whole process, so a session or refusal from an
        // earlier test would otherwise decide this one. It runs even if the base SetUp fails an
        // assertion, since that returns only from the base function.
        app_remote_desktop().forget();
    }
    // Runs before the fixture's members are destroyed, so XDG_DATA_HOME still names the test
    // directory while the state is dropped.
    void TearDown() override { app_remote_desktop().forget(); }
};

TEST_F(PasteThroughPortal, TheGrantedPortalPastesAndARefusalFallsToYdotool) {
    const struct {
        const char* name;
        const char* answer;
        std::string result;
        std::vector<std::string> ydotool_runs;
        bool keys_to_portal;
    } rows[] = {
        {"granted", "ok", "paste:remote_desktop_ctrl_v", {}, true},
        {"refused", "cancel", "paste:ydotool_ctrl_v", {kPlain}, false},
    };
    const std::vector<Injector> order{Injector::remote_desktop, Injector::ydotool};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // injections() reads the whole log, so the previous row's runs have to go first.
        std::filesystem::remove(bin / "log");
        // This ydotool succeeds whenever it is called, so an empty run list in the granted row
        // means that the paste stopped at the portal.
        stand_in("ydotool");
        // The previous row's portal has ended by now; forgetting makes this row ask its own portal
        // instead of relying on the old session.
        app_remote_desktop().forget();
        TestPortal portal({"--remote-desktop", "--start", row.answer});
        auto pasted = on_worker(
            [&] { return paste_at_cursor("hola", true, shell, reads, PasteChord::ctrl_v, order); });
        ASSERT_TRUE(pasted) << pasted.error();
        EXPECT_EQ(*pasted, row.result);
        std::vector<std::string> runs;
        for (const auto& i : injections()) runs.push_back(i.args);
        EXPECT_EQ(runs, row.ydotool_runs);
        EXPECT_EQ(!keys_sent(portal).empty(), row.keys_to_portal);
    }
    // The rows pass their own order, so the session's default list is checked separately: it puts
    // wtype ahead of the same two injectors.
    EXPECT_EQ(
        session_injectors(true),
        (std::vector<Injector>{Injector::wtype, Injector::remote_desktop, Injector::ydotool}));
}

}  // namespace
}  // namespace quedra::delivery
