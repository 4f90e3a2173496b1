// The actions a compositor binding activates through `quedra-desktop --ptt`:
// what they emit while the binding is the active source, and nothing while
// another source reads the same key.
#include <gio/gio.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ptt/binding_source.hpp"
#include "scripted_io.hpp"

namespace quedra::ptt {
namespace {

using Names = std::vector<std::string>;

TEST(BindingActions, EmitWhileTheBindingIsTheSource) {
    const struct {
        const char* name;
        KeySource source;
        std::vector<const char*> actions;
        Names emitted;
    } rows[] = {
        {"press and release",
         KeySource::binding,
         {"ptt-press", "ptt-release"},
         {"ptt-press", "ptt-release"}},
        {"a repeated press while held is the same press",
         KeySource::binding,
         {"ptt-press", "ptt-press", "ptt-release"},
         {"ptt-press", "ptt-release"}},
        {"a release never pressed", KeySource::binding, {"ptt-release"}, {}},
        {"another source active", KeySource::evdev, {"ptt-press", "ptt-release"}, {}},
        {"the desktop's shortcut active", KeySource::portal, {"ptt-press", "ptt-release"}, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        testing_io::EventLog events;
        PttKeyCell cell;
        cell.set_source(row.source);
        GSimpleActionGroup* group = g_simple_action_group_new();
        add_binding_actions(G_ACTION_MAP(group), cell);
        for (const char* action : row.actions)
            g_action_group_activate_action(G_ACTION_GROUP(group), action, nullptr);
        EXPECT_EQ(events.names(), row.emitted);
        g_object_unref(group);
    }
}

}  // namespace
}  // namespace quedra::ptt
