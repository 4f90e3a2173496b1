// The tray in-process: its pictures, set_tray_state without a tray, GTK's
// status icon where no indicator library loads, and the menu and click
// actions on a real window "main". The indicator itself is tested over D-Bus
// against the running app (tray_dbus_test.py).
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "app/shell/window.hpp"
#include "tray/app_icon.hpp"
#include "tray/tray.hpp"
#include "tray/tray_pictures.hpp"

namespace quedra::tray {
namespace {

using Rgba = std::array<std::uint8_t, 4>;

// The buffer is row by row with four bytes per pixel, so in a 64-wide picture pixel (38, 51)
// starts at byte (51 * 64 + 38) * 4 = 13208. The index is not checked: x and y must lie within the
// picture.
Rgba pixel_at(std::span<const std::uint8_t> rgba, int x, int y) {
    const std::uint8_t* p = &rgba[(y * tray_picture_size + x) * 4];
    return {p[0], p[1], p[2], p[3]};
}

TEST(TrayStatusFrom, ExactCaseSensitiveMapping) {
    struct Case {
        const char* state;
        TrayStatus status;
    };
    // A state must match in full. A capital letter or a trailing space makes it an unknown word,
    // and unknown words fall back to idle instead of failing.
    const Case cases[] = {
        {"recording", TrayStatus::recording}, {"transcribing", TrayStatus::transcribing},
        {"idle", TrayStatus::idle},           {"", TrayStatus::idle},
        {"Recording", TrayStatus::idle},      {"TRANSCRIBING", TrayStatus::idle},
        {"recording ", TrayStatus::idle},     {"delivering", TrayStatus::idle},
    };
    for (const auto& c : cases) EXPECT_EQ(tray_status_from(c.state), c.status) << c.state;
}

TEST(TrayPictures, ArtworkWithADotInTheLowerRightCorner) {
    struct Case {
        TrayStatus status;
        Rgba colour;
    };
    const Case cases[] = {
        {TrayStatus::idle, {0x94, 0xa3, 0xb8, 0xff}},
        {TrayStatus::recording, {0xef, 0x44, 0x44, 0xff}},
        {TrayStatus::transcribing, {0x3b, 0x82, 0xf6, 0xff}},
    };
    const Rgba white{0xff, 0xff, 0xff, 0xff};
    auto artwork = app_icon_rgba(tray_picture_size);
    // Stops the test on a wrong size, because pixel_at would otherwise read past the end of the
    // buffer.
    ASSERT_EQ(artwork.size(), tray_picture_bytes);
    // The artwork is drawn on a transparent background.
    EXPECT_EQ(pixel_at(artwork, 0, 0)[3], 0);

    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(tray_status_name(c.status)));
        auto picture = tray_picture(c.status);
        // The minimums start above any coordinate and the maximums below any, so the first
        // matching pixel replaces both. If no pixel matches, 99 and -1 remain and the checks after
        // the loops fail.
        int disc_min = 99, disc_max = -1, ring_min = 99, ring_max = -1;
        for (int y = 0; y < tray_picture_size; ++y) {
            for (int x = 0; x < tray_picture_size; ++x) {
                Rgba px = pixel_at(picture, x, y);
                if (px == c.colour) {
                    // x and y share one minimum and one maximum, so the limits describe a square
                    // around the dot, not separate horizontal and vertical extents.
                    disc_min = std::min({disc_min, x, y});
                    disc_max = std::max({disc_max, x, y});
                }
                // Only exact colours count; a blended edge pixel belongs to neither disc nor ring.
                // An opaque white pixel in the artwork above or left of the dot would count too,
                // and would pull ring_min below 38.
                bool dot = px == c.colour || px == white;
                if (dot) {
                    ring_min = std::min({ring_min, x, y});
                    ring_max = std::max({ring_max, x, y});
                }
                // Outside the dot's square, the picture is the artwork itself.
                if (x < 38 || y < 38) {
                    ASSERT_EQ(px, pixel_at(artwork, x, y)) << x << "," << y;
                }
            }
        }
        // The disc spans 40 to 62, 23 pixels with 51 in the middle. The white ring starts two
        // pixels further out at 38 and ends at 63, the last column and row of a 64-pixel picture.
        EXPECT_EQ(disc_min, 40);
        EXPECT_EQ(disc_max, 62);
        EXPECT_EQ(ring_min, 38);
        EXPECT_EQ(ring_max, 63);
        EXPECT_EQ(pixel_at(picture, 51, 51), c.colour);
        EXPECT_EQ(pixel_at(picture, 38, 51), white);
        EXPECT_EQ(pixel_at(picture, 51, 63), white);
        // (39, 39) is inside the ring's square but 12 pixels from (51, 51) both ways, about 17 in
        // a straight line, so a round dot leaves the artwork showing there.
        EXPECT_EQ(pixel_at(picture, 39, 39), pixel_at(artwork, 39, 39)) << "a disc, not a square";
    }
    // Identical but for the dot's colour.
    auto idle = tray_picture(TrayStatus::idle), red = tray_picture(TrayStatus::recording);
    for (int y = 0; y < tray_picture_size; ++y) {
        for (int x = 0; x < tray_picture_size; ++x) {
            // Pixels in idle's disc colour are skipped, and all others must be equal in both
            // pictures. A pixel that mixed the disc colour with the ring would differ between grey
            // and red and fail here.
            if (pixel_at(idle, x, y) != cases[0].colour) {
                ASSERT_EQ(pixel_at(idle, x, y), pixel_at(red, x, y)) << x << "," << y;
            }
        }
    }
}

// Needs a process in which no tray has been built yet. A tray stays for the rest of the process,
// so this test has to come before the ones below that build it.
TEST(SetTrayState, WithoutATrayAnswersTrayNotFound) {
    for (const char* state : {"idle", "recording", "transcribing", ""}) {
        auto result = set_tray_state(state);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), "tray no encontrado");
    }
}

// Where no indicator library can be loaded.
TrayOptions without_library() {
    // Static, so the array is still there after the return even if options.libraries only refers
    // to it. No library has this name, so loading fails and the tray takes GTK's status icon.
    static constexpr const char* no_library[] = {"libquedra-no-such-indicator.so.1"};
    TrayOptions options;
    options.libraries = no_library;
    return options;
}

// The page's calls: these tests serve none.
void no_commands(const std::string& name, const nlohmann::json&, app::shell::Reply reply) {
    // Answers each call at once with an error, so the page is not left waiting for a reply.
    reply(Result<nlohmann::json>::failure("Command " + name + " not found"));
}

// A process without a window "main".
class TrayWithoutIndicator : public testing::Test {
  protected:
    // gtk_init_check returns FALSE without a display, where gtk_init would end the whole test
    // program.
    static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)); }
};

TEST_F(TrayWithoutIndicator, MenuAndClicksWithoutAWindowDoNothing) {
    GList* before = gtk_window_list_toplevels();
    // The count is taken first because GTK may already hold toplevels of its own; only a change
    // matters. g_list_free releases the list alone, while the widgets stay GTK's.
    const guint toplevels = g_list_length(before);
    g_list_free(before);
    for (const char* id : {"show", "hide", "unknown"}) on_tray_menu_item(nullptr, id);
    on_tray_click(nullptr);
    // No window was made up to have something to show.
    GList* after = gtk_window_list_toplevels();
    EXPECT_EQ(g_list_length(after), toplevels);
    for (GList* w = after; w; w = w->next)
        EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(w->data)));
    g_list_free(after);
}

// The menu and click actions on the real window "main" with its page. One
// application per process (GLib registers only one); a new window per test.
class TrayActionsOnWindow : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
        // NON_UNIQUE keeps this instance independent of any other running one. Registering it runs
        // the application's startup, which GTK wants done before windows are added.
        app_ = gtk_application_new(nullptr, G_APPLICATION_NON_UNIQUE);
        ASSERT_TRUE(g_application_register(G_APPLICATION(app_), nullptr, nullptr));
    }
    void SetUp() override {
        // app_ is still null if the suite's set-up stopped at a failed assertion.
        ASSERT_NE(app_, nullptr);
        auto window = app::shell::create_main_window(app_, no_commands, {});
        ASSERT_TRUE(window) << window.error();
        window_ = GTK_WIDGET(*window);
    }
    void TearDown() override {
        // TearDown also runs after a failed SetUp, when window_ is still null. Destroying the
        // window leaves the next test with only its own "main".
        if (window_) gtk_widget_destroy(window_);
    }
    // Read straight after each action, without running the main loop, so the tests expect showing
    // and hiding to take effect before the call returns.
    bool visible() const { return gtk_widget_get_visible(window_); }

    static inline GtkApplication* app_ = nullptr;  // lives for the process, like the app's
    GtkWidget* window_ = nullptr;
};

TEST_F(TrayActionsOnWindow, ClicksToggleAndMenuItemsShowAndHide) {
    struct Step {
        const char* action;  // "click" or a menu item id
        bool visible_after;
    };
    // Each step starts from what the one before left, so their order matters. Repeated "hide" and
    // "show" must change nothing, and "unknown" is tried once with the window visible and once
    // with it hidden.
    const Step steps[] = {
        {"click", false}, {"click", true},   {"hide", false},  {"hide", false},    {"show", true},
        {"show", true},   {"unknown", true}, {"click", false}, {"unknown", false}, {"show", true},
    };
    ASSERT_TRUE(visible()) << "shown at start";
    for (const auto& step : steps) {
        std::string_view action = step.action;
        if (action == "click") {
            on_tray_click(app_);
        } else {
            on_tray_menu_item(app_, action);
        }
        EXPECT_EQ(visible(), step.visible_after) << step.action;
    }
}

TEST_F(TrayActionsOnWindow, FallbackStatusIconShowsEachStatusAndTogglesOnPrimaryClicks) {
    ASSERT_TRUE(build_tray_icon(app_, without_library()));
    GtkStatusIcon* icon = fallback_status_icon();
    ASSERT_NE(icon, nullptr);
    ASSERT_TRUE(visible());
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    gchar* tooltip = gtk_status_icon_get_tooltip_text(icon);
    EXPECT_STREQ(tooltip, "Quedra — dictado por voz");
    g_free(tooltip);
    // EXPECT_STREQ with nullptr passes only if the title is null too; an empty title would fail.
    EXPECT_STREQ(gtk_status_icon_get_title(icon), nullptr);
    // Reads the pixel at (51, 51), the middle of the dot, which tells the status. Rows are stepped
    // by the rowstride because a pixbuf may pad them; the pixbuf still belongs to the icon and is
    // not released here.
    auto shown = [&] {
        GdkPixbuf* pb = gtk_status_icon_get_pixbuf(icon);
        EXPECT_EQ(gdk_pixbuf_get_width(pb), 64);
        const guint8* px = gdk_pixbuf_read_pixels(pb) + 51 * gdk_pixbuf_get_rowstride(pb) + 51 * 4;
        return Rgba{px[0], px[1], px[2], px[3]};
    };
#pragma GCC diagnostic pop
    EXPECT_EQ(shown(), (Rgba{0x94, 0xa3, 0xb8, 0xff})) << "idle at start";
    // "Recording" follows "transcribing" so that its fall back to idle shows as a change from blue
    // to grey. The second "recording" in a row must succeed and keep the red.
    const std::pair<const char*, Rgba> steps[] = {
        {"recording", {0xef, 0x44, 0x44, 0xff}}, {"transcribing", {0x3b, 0x82, 0xf6, 0xff}},
        {"Recording", {0x94, 0xa3, 0xb8, 0xff}}, {"recording", {0xef, 0x44, 0x44, 0xff}},
        {"recording", {0xef, 0x44, 0x44, 0xff}}, {"idle", {0x94, 0xa3, 0xb8, 0xff}},
    };
    for (const auto& [state, colour] : steps) {
        ASSERT_TRUE(set_tray_state(state)) << state;
        EXPECT_EQ(shown(), colour) << state;
    }
    // The refused second build must leave the first tray working: the clicks below still go to the
    // icon fetched before it.
    EXPECT_FALSE(build_tray_icon(app_, without_library())) << "one tray per process";

    // Clicks on the icon, as GTK delivers them.
    auto deliver = [&](GdkEventType type, guint button) {
        GdkEvent* event = gdk_event_new(type);
        event->button.button = button;
        gboolean handled = FALSE;
        const char* signal =
            type == GDK_BUTTON_RELEASE ? "button-release-event" : "button-press-event";
        g_signal_emit_by_name(icon, signal, event, &handled);
        gdk_event_free(event);
    };
    struct Click {
        const char* label;
        std::vector<std::pair<GdkEventType, guint>> events;
        bool visible_after;
    };
    // Rows build on each other: the second leaves a press open that the third releases. The double
    // click starts visible and hides at its first release; if its second release toggled as well,
    // the window would end up visible.
    const Click clicks[] = {
        {"primary click hides", {{GDK_BUTTON_PRESS, 1}, {GDK_BUTTON_RELEASE, 1}}, false},
        {"press alone does nothing", {{GDK_BUTTON_PRESS, 1}}, false},
        {"release of that press shows", {{GDK_BUTTON_RELEASE, 1}}, true},
        {"secondary button does not toggle",
         {{GDK_BUTTON_PRESS, 3}, {GDK_BUTTON_RELEASE, 3}},
         true},
        {"middle button does not toggle", {{GDK_BUTTON_PRESS, 2}, {GDK_BUTTON_RELEASE, 2}}, true},
        {"double click acts once",
         {{GDK_BUTTON_PRESS, 1},
          {GDK_BUTTON_RELEASE, 1},
          {GDK_BUTTON_PRESS, 1},
          {GDK_2BUTTON_PRESS, 1},
          {GDK_BUTTON_RELEASE, 1}},
         false},
        {"next click works again", {{GDK_BUTTON_PRESS, 1}, {GDK_BUTTON_RELEASE, 1}}, true},
    };
    for (const auto& click : clicks) {
        for (auto [type, button] : click.events) deliver(type, button);
        EXPECT_EQ(visible(), click.visible_after) << click.label;
    }
}

// The menu's labels in order.
std::vector<std::string> menu_labels() {
    std::vector<std::string> labels;
    // The returned list must be freed, but the items in it belong to the menu.
    GList* children = gtk_container_get_children(GTK_CONTAINER(tray_menu()));
    for (GList* c = children; c; c = c->next) {
        labels.emplace_back(gtk_menu_item_get_label(GTK_MENU_ITEM(c->data)));
    }
    g_list_free(children);
    return labels;
}

TEST_F(TrayActionsOnWindow, TextsFromThePageRelabelTheMenuAndKeepEachAction) {
    // One tray per process: the status icon's test above may have built it.
    if (!tray_menu()) {
        // Lets this test run alone as well as after the status icon's test. app_ is shared by the
        // suite, so a tray built earlier still has a live application, though its window is a new
        // one.
        ASSERT_TRUE(build_tray_icon(app_, without_library()));
    }
    GtkStatusIcon* icon = fallback_status_icon();
    ASSERT_NE(icon, nullptr);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    auto tooltip = [&] {
        gchar* text = gtk_status_icon_get_tooltip_text(icon);
        std::string copy = text ? text : "";
        g_free(text);
        return copy;
    };
#pragma GCC diagnostic pop
    using Labels = std::vector<std::string>;
    // A default TrayTexts holds the Spanish texts. It is sent again at the end to restore them.
    const TrayTexts spanish;
    const TrayTexts english{"Show window", "Hide to tray", "Quit Quedra",
                            "Quedra — voice dictation"};
    const TrayTexts german{"Fenster anzeigen", "In den Infobereich minimieren", "Quedra beenden",
                           "Quedra — Sprachdiktat"};
    // Until the page says otherwise, the system's own Spanish texts.
    EXPECT_EQ(menu_labels(), (Labels{"Mostrar ventana", "Ocultar al tray", "Salir Quedra"}));
    EXPECT_EQ(tooltip(), "Quedra — dictado por voz");

    // Takes the texts by value, so changing one field for a row leaves german itself intact.
    auto with = [](TrayTexts texts, std::string TrayTexts::*field, std::string value) {
        texts.*field = std::move(value);
        return texts;
    };
    struct Step {
        const char* name;
        TrayTexts sent;
        const char* error;       // nullptr: accepted
        const TrayTexts* shown;  // what the tray shows afterwards
    };
    // Each rejected row has one bad field and three good German ones, yet English must stay in
    // full: texts are checked before any is applied. The byte 0xff never occurs in UTF-8.
    const Step steps[] = {
        {"English", english, nullptr, &english},
        {"an empty label changes nothing", with(german, &TrayTexts::quit, ""),
         "tray: texto vacío: quit", &english},
        {"a blank tooltip changes nothing", with(german, &TrayTexts::tooltip, " \t"),
         "tray: texto vacío: tooltip", &english},
        {"a label that is not UTF-8 changes nothing", with(german, &TrayTexts::show, "Fen\xffster"),
         "tray: texto no válido: show", &english},
        {"German", german, nullptr, &german},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        auto result = set_tray_texts(step.sent);
        if (step.error) {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error(), step.error);
        } else {
            EXPECT_TRUE(result) << result.error();
        }
        EXPECT_EQ(tray_texts(), *step.shown);
        EXPECT_EQ(menu_labels(), (Labels{step.shown->show, step.shown->hide, step.shown->quit}));
        EXPECT_EQ(tooltip(), step.shown->tooltip);
    }

    // Relabelled items still do what they did: "Fenster anzeigen" shows.
    GList* children = gtk_container_get_children(GTK_CONTAINER(tray_menu()));
    // With three items known to be there, entries 0 and 1 fetched below cannot be null.
    ASSERT_EQ(g_list_length(children), 3u);
    on_tray_menu_item(app_, "hide");
    ASSERT_FALSE(visible());
    // Activating the item runs the handler connected to it, unlike the direct on_tray_menu_item
    // call that hid the window first.
    gtk_menu_item_activate(GTK_MENU_ITEM(g_list_nth_data(children, 0)));
    EXPECT_TRUE(visible());
    gtk_menu_item_activate(GTK_MENU_ITEM(g_list_nth_data(children, 1)));
    EXPECT_FALSE(visible());
    g_list_free(children);

    // The texts last as long as the tray, and this test itself expects Spanish at its start, so a
    // repeat in the same process depends on this.
    ASSERT_TRUE(set_tray_texts(spanish));
    EXPECT_EQ(menu_labels(), (Labels{"Mostrar ventana", "Ocultar al tray", "Salir Quedra"}));
}

}  // namespace
}  // namespace quedra::tray
