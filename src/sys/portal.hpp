#pragma once

// Desktop portals over D-Bus: a session-bus connection of the caller's own,
// plain calls with a time limit, and the portals' Request pattern (a method
// answers a request object's path at once; the result comes later as that
// object's Response signal). Everything here runs on the calling thread and
// its thread-default main context; nothing throws.

#include <gio/gio.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sys/result.hpp"

namespace quedra::sys::portal {

inline constexpr const char* bus_name = "org.freedesktop.portal.Desktop";
inline constexpr const char* object_path = "/org/freedesktop/portal/desktop";
inline constexpr const char* request_interface = "org.freedesktop.portal.Request";
inline constexpr const char* session_interface = "org.freedesktop.portal.Session";

struct ObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
struct VariantUnref {
    void operator()(GVariant* value) const { g_variant_unref(value); }
};
// One reference each; movable, not copyable.
using Connection = std::unique_ptr<GDBusConnection, ObjectUnref>;
using Cancellable = std::unique_ptr<GCancellable, ObjectUnref>;
using Variant = std::unique_ptr<GVariant, VariantUnref>;

// Takes a reference to a shared connection.
inline Connection share(GDBusConnection* bus) {
    return Connection(static_cast<GDBusConnection*>(g_object_ref(bus)));
}

// A new connection to the session bus, shared with nobody else in the
// process: the portal learns an application id only before a connection's
// first portal call, and GTK may already have used the shared one.
Result<Connection> open_session_bus();

// Calls method on the portal's object (or on `path`) and waits at most
// `limit` for its reply tuple. parameters may be floating (it is consumed)
// or null. Fails with GDBus's message.
Result<Variant> call(GDBusConnection* bus, const char* interface, const char* method,
                     GVariant* parameters, std::chrono::milliseconds limit,
                     const char* path = object_path);

// The interfaces the portal's object offers. Fails when no portal answers.
Result<std::vector<std::string>> portal_interfaces(GDBusConnection* bus,
                                                   std::chrono::milliseconds limit);

// The `version` property of one of the portal's interfaces.
Result<std::uint32_t> interface_version(GDBusConnection* bus, const char* interface,
                                        std::chrono::milliseconds limit);

// Whether the portal offers `interface`, asked before anything else on a
// connection: when it does and the portal also offers the host Registry,
// app_id is registered first (outside a sandbox the portal knows the app
// only from what it says there, and only before the connection's first
// portal call; a refusal is printed on standard error and is not fatal).
// Fails when no portal answers.
Result<bool> offers_after_registering(GDBusConnection* bus, const char* interface,
                                      const std::string& app_id, std::chrono::milliseconds limit);

// An empty a{sv}, floating.
GVariant* empty_options();

// A handle token unique in the process ("quedra_<n>_<random>").
std::string new_token();

// Where the portal puts the request or session object for token:
// /org/freedesktop/portal/desktop/{request,session}/SENDER/TOKEN, SENDER
// being the connection's unique name without ':' and with '.' -> '_'.
std::string request_path(GDBusConnection* bus, const std::string& token);
std::string session_path(GDBusConnection* bus, const std::string& token);

// Response codes of org.freedesktop.portal.Request.Response.
enum class ResponseCode : std::uint32_t { success = 0, cancelled = 1, other = 2 };

struct Response {
    std::uint32_t code = 0;
    Variant results;  // a{sv}
};

struct RequestCall {
    const char* interface = nullptr;
    const char* method = nullptr;
    // The call's parameters, with `token` as the options' handle_token.
    std::function<GVariant*(const std::string& token)> parameters;
    std::chrono::milliseconds limit{5000};
    // Cancelling it ends the wait at once (with a failure).
    GCancellable* cancellable = nullptr;
};

// Subscribes to Response at the predicted request path, makes the call,
// follows the handle it answers when an older portal put the request
// elsewhere, and iterates the thread-default main context until the
// response, the limit or the cancellation. A request that got no response
// is closed (Request.Close). Fails with the call's error, "sin respuesta en
// N s" or "cancelado".
Result<Response> request(GDBusConnection* bus, const RequestCall& call);

// A session's creation: the Response's code and, on success, the session
// object's path (the portal's own word for it, else where it should be).
struct CreatedSession {
    std::uint32_t code = 0;
    std::string handle;
};

// Interface.CreateSession as a request with its own session token. Fails
// as request() does.
Result<CreatedSession> create_session(GDBusConnection* bus, const char* interface,
                                      std::chrono::milliseconds limit,
                                      GCancellable* cancellable = nullptr);

// A string (or object path) member of an a{sv}; empty when absent.
std::string lookup_string(GVariant* dict, const char* key);

}  // namespace quedra::sys::portal
