// The setting "Origen de la tecla" without a desktop shortcut: what the
// automatic choice picks by session and keyboards, what each forced source
// answers, and the state the page is shown. (With the desktop's shortcut the
// end-to-end file tests/e2e/shortcut.test.mjs drives the real portal
// conversation.)
#include <gtest/gtest.h>

#include "app/key_sources.hpp"
#include "app/state.hpp"
#include "support/test_env.hpp"

namespace quedra::app {
namespace {

TEST(ChooseKeySource, AutomaticBySessionAndForcedByName) {
    const struct {
        const char* name;
        bool wayland;
        bool keyboard;
        const char* choice;
        bool ok;
        const char* answer;  // the source, or the whole failure text
        ptt::KeySource active;
    } rows[] = {
        // valid input
        {"X11 without the X server's events", false, false, "auto", true, "evdev",
         ptt::KeySource::evdev},
        {"Wayland, a keyboard readable", true, true, "auto", true, "evdev", ptt::KeySource::evdev},
        {"Wayland, nothing readable: the binding", true, false, "auto", true, "binding",
         ptt::KeySource::binding},
        {"the binding forced on X11", false, true, "binding", true, "binding",
         ptt::KeySource::binding},
        {"the input devices forced", true, false, "evdev", true, "evdev", ptt::KeySource::evdev},
        // invalid input – should fail, and the active source stays
        {"the desktop's shortcut on X11", false, true, "portal", false,
         "el atajo del escritorio no está disponible: la sesión no es Wayland",
         ptt::KeySource::none},
        {"an unknown name", true, true, "Portal", false, "origen de la tecla desconocido: Portal",
         ptt::KeySource::none},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        testenv::ScopedEnv wayland(
            "WAYLAND_DISPLAY",
            row.wayland ? std::optional<std::string>("wayland-quedra-none") : std::nullopt);
        SharedState state;
        auto keyboards = std::make_shared<ptt::linux_impl::KeyboardSet>();
        if (row.keyboard) keyboards->add("/dev/input/event3");
        state.keyboards = keyboards;
        state.ptt_key.set_source(ptt::KeySource::none);

        auto chosen = choose_key_source(state, row.choice);
        ASSERT_EQ(chosen.ok(), row.ok);
        EXPECT_EQ(chosen.ok() ? *chosen : chosen.error(), row.answer);
        EXPECT_EQ(state.ptt_key.source(), row.active);
        EXPECT_EQ(state.key_sources.choice, row.ok ? row.choice : "auto")
            << "a refused choice is not remembered";
        const auto status = key_source_status(state);
        EXPECT_EQ(status["source"], key_source_name(row.active));
        EXPECT_EQ(status["portal"], "off");
        EXPECT_EQ(status["canConfigure"], false);
    }
}

TEST(ConfigureShortcut, WithoutTheDesktopsShortcutSaysWhy) {
    testenv::ScopedEnv wayland("WAYLAND_DISPLAY", std::nullopt);
    SharedState state;
    EXPECT_EQ(configure_shortcut(state).error(),
              "el atajo del escritorio no está disponible: la sesión no es Wayland");
    EXPECT_EQ(key_source_status(state)["failure"], "la sesión no es Wayland");
}

}  // namespace
}  // namespace quedra::app
