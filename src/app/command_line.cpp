/*
 * Reads the push-to-talk arguments and hands the resulting action over D-Bus to the instance that
 * is already running. parse_command_line() only classifies; send_to_running_instance() connects to
 * the session bus, checks that the application id has an owner, then calls Activate on its
 * exported actions. The calls block, with a limit of 5 seconds on each method call.
 */
#include "app/command_line.hpp"

#include <gio/gio.h>

#include <cstdio>
#include <memory>

#include "quedra_config.hpp"

namespace quedra::app {

namespace {

struct ObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
struct ErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
using Bus = std::unique_ptr<GDBusConnection, ObjectUnref>;
using Error = std::unique_ptr<GError, ErrorFree>;

// GApplication's object path for an application id: "/" + the id with
// '.' -> '/' (and '-' -> '_').
std::string object_path_of(std::string id) {
    // Works on its own copy of the id: "org.demo.my-app" becomes "/org/demo/my_app".
    for (char& c : id) {
        if (c == '.') c = '/';
        if (c == '-') c = '_';
    }
    return "/" + id;
}

Bus session_bus(Error& error) {
    GError* raw = nullptr;
    Bus bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
    // raw stays null on success, so error is set exactly when the returned bus is empty; callers
    // rely on that to read its message.
    error.reset(raw);
    return bus;
}

bool has_owner(GDBusConnection* bus, const char* name) {
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "NameHasOwner", g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE,
        5000, nullptr, nullptr);
    // A failed or timed-out query counts as no owner.
    if (!reply) return false;
    gboolean owned = FALSE;
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
    return owned;
}

}  // namespace

CommandLine parse_command_line(const std::vector<std::string_view>& args) {
    bool ptt = false;
    // Looks at every position, so "--ptt=press" or a stray "--ptt" ends as a usage error instead
    // of opening the app, while "--port=1" still runs it.
    for (auto a : args) ptt = ptt || a == "--ptt" || a.starts_with("--ptt=");
    if (!ptt) return {};
    if (args.size() == 2 && args[0] == "--ptt") {
        if (args[1] == "press") return {CommandLine::Mode::ptt, "ptt-press"};
        if (args[1] == "release") return {CommandLine::Mode::ptt, "ptt-release"};
    }
    return {CommandLine::Mode::usage_error, {}};
}

bool is_name_owned(const char* name) {
    Error error;
    Bus bus = session_bus(error);
    return bus && has_owner(bus.get(), name);
}

int send_to_running_instance(const std::string& action) {
    Error error;
    Bus bus = session_bus(error);
    if (!bus) {
        std::fprintf(stderr, "Quedra no está en marcha: no hay bus de sesión (%s)\n",
                     error->message);
        return 1;
    }
    // Asked first, so that nothing starts an instance through D-Bus
    // activation to receive a key it never saw pressed.
    if (!has_owner(bus.get(), config::app_id)) {
        std::fprintf(stderr, "Quedra no está en marcha: nadie atiende %s en el bus de sesión\n",
                     config::app_id);
        return 1;
    }
    // The two null arguments build empty arrays: no parameter for the action and no platform data.
    // The no-auto-start flag covers an instance that quits between the owner check and this call.
    GError* raw = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        bus.get(), config::app_id, object_path_of(config::app_id).c_str(), "org.gtk.Actions",
        "Activate", g_variant_new("(sava{sv})", action.c_str(), nullptr, nullptr), nullptr,
        G_DBUS_CALL_FLAGS_NO_AUTO_START, 5000, nullptr, &raw);
    if (!reply) {
        // error takes ownership, so raw stays valid for the message and is freed on return.
        error.reset(raw);
        g_dbus_error_strip_remote_error(raw);
        std::fprintf(stderr, "Quedra no está en marcha: no respondió (%s)\n", raw->message);
        return 1;
    }
    g_variant_unref(reply);
    return 0;
}

}  // namespace quedra::app
