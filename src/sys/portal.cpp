/*
 * Talks to the desktop portal over D-Bus. A plain call blocks for its reply, but a portal request
 * is answered twice: the method's reply gives the path of a request object, and that object's
 * Response signal later carries the result. `request` waits for both by running the caller's
 * thread-default main context, where its callbacks also run, so the `Wait` they share needs no
 * lock. Sessions are created through `request`, while the interface, version and registration
 * checks use plain calls.
 */
#include "sys/portal.hpp"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>

namespace quedra::sys::portal {

namespace {

// Owns a GError; its message without GDBus's "GDBus.Error:NAME: " prefix.
struct ErrorText {
    GError* error = nullptr;
    ~ErrorText() {
        if (error) g_error_free(error);
    }
    // Returns a copy, so the text outlives the GError that the destructor frees.
    std::string text() {
        if (!error) return "error desconocido";
        g_dbus_error_strip_remote_error(error);
        return error->message;
    }
};

// The connection's name as portal object paths spell it: ":1.42" becomes "1_42". A connection
// without a unique name gives an empty part.
std::string sender_part(GDBusConnection* bus) {
    const char* unique = g_dbus_connection_get_unique_name(bus);
    std::string sender = unique ? unique : "";
    if (!sender.empty() && sender.front() == ':') sender.erase(0, 1);
    for (char& c : sender) {
        if (c == '.') c = '_';
    }
    return sender;
}

// Whole minutes are given as minutes, and other limits are cut down to whole seconds: 300000 ms is
// "5 min", 90000 ms is "90 s", 1500 ms is "1 s" and 200 ms stays "200 ms".
std::string describe_limit(std::chrono::milliseconds limit) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit).count();
    if (seconds >= 60 && seconds % 60 == 0) return std::to_string(seconds / 60) + " min";
    if (seconds >= 1) return std::to_string(seconds) + " s";
    return std::to_string(limit.count()) + " ms";
}

// One request in flight. Shared by the waiting caller and GDBus's callbacks,
// which may still run after the caller gave up (a reply that comes late).
struct Wait {
    std::string predicted;  // where the request object should be
    // Set when the call ends, whether it succeeded or failed.
    bool replied = false;
    // Once true, `response` is final and later signals are ignored.
    bool answered = false;
    std::string handle;  // where the reply says it is
    std::string call_error;
    Response response;
    // Responses of other request objects: an older portal's request, at the
    // path its reply gives, may answer before that reply arrives.
    std::map<std::string, Response> others;
};
using WaitRef = std::shared_ptr<Wait>;

void on_response(GDBusConnection*, const gchar*, const gchar* path, const gchar*, const gchar*,
                 GVariant* parameters, gpointer data) {
    auto& wait = **static_cast<WaitRef*>(data);
    // The unpacking below needs exactly this type, so a signal of another shape is dropped.
    if (wait.answered || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ua{sv})"))) return;
    Response response;
    GVariant* results = nullptr;
    g_variant_get(parameters, "(u@a{sv})", &response.code, &results);
    response.results.reset(results);
    // Until the reply is in, `handle` is empty, so an answer at an unpredicted path is kept by its
    // path for the loop in `request` to find.
    if (path == wait.predicted || (wait.replied && path == wait.handle)) {
        wait.response = std::move(response);
        wait.answered = true;
    } else {
        wait.others[path] = std::move(response);
    }
}

void on_reply(GObject* source, GAsyncResult* result, gpointer data) {
    // The call owns this reference of its own, freed on every return, so the Wait exists for a
    // late reply even after `request` has returned.
    std::unique_ptr<WaitRef> ref(static_cast<WaitRef*>(data));
    auto& wait = **ref;
    ErrorText error;
    GVariant* reply =
        g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error.error);
    // Set before the error check, because a failed call must also end the final loop in `request`.
    wait.replied = true;
    if (!reply) {
        wait.call_error = error.text();
        return;
    }
    // The call demanded a reply of type "(o)", so this format fits. `handle` points into the reply
    // and must be copied before the unref.
    const char* handle = nullptr;
    g_variant_get(reply, "(&o)", &handle);
    wait.handle = handle;
    g_variant_unref(reply);
}

// Every request object's Response from the portal, whatever its path.
guint subscribe_response(GDBusConnection* bus, const WaitRef& wait) {
    // The subscription holds its own reference to the Wait, which GDBus deletes after the
    // unsubscribe, when no callback can use it any more.
    return g_dbus_connection_signal_subscribe(
        bus, bus_name, request_interface, "Response", nullptr, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        on_response, new WaitRef(wait), [](gpointer data) { delete static_cast<WaitRef*>(data); });
}

}  // namespace

// Opens a private connection, not GLib's shared one, so its unique name, and the request and
// session paths built from it, are its own. Both steps block.
Result<Connection> open_session_bus() {
    using R = Result<Connection>;
    ErrorText error;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error.error);
    if (!address) return R::failure("no hay bus de sesión: " + error.text());
    // The message bus flag makes GDBus say Hello, which gives the connection the unique name
    // sender_part reads. `error` can serve both calls because this one runs only if the first left
    // it null.
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error.error);
    g_free(address);
    if (!bus) return R::failure("no se pudo conectar al bus de sesión: " + error.text());
    return Connection(bus);
}

// Blocks the thread for up to `limit` without running the context's callbacks. A floating
// `parameters` is consumed, and the reply comes back as the whole tuple, for the caller to unpack.
Result<Variant> call(GDBusConnection* bus, const char* interface, const char* method,
                     GVariant* parameters, std::chrono::milliseconds limit, const char* path) {
    ErrorText error;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, bus_name, path, interface, method, parameters, nullptr, G_DBUS_CALL_FLAGS_NONE,
        static_cast<gint>(limit.count()), nullptr, &error.error);
    if (!reply) return Result<Variant>::failure(error.text());
    return Variant(reply);
}

Result<std::vector<std::string>> portal_interfaces(GDBusConnection* bus,
                                                   std::chrono::milliseconds limit) {
    using R = Result<std::vector<std::string>>;
    auto reply = call(bus, "org.freedesktop.DBus.Introspectable", "Introspect", nullptr, limit);
    if (!reply) return R::failure(reply.error());
    const char* xml = nullptr;
    // `xml` points into `reply`, which must stay alive until the parse is done.
    g_variant_get(reply->get(), "(&s)", &xml);
    ErrorText error;
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml, &error.error);
    if (!node) return R::failure("el portal describió su objeto mal: " + error.text());
    std::vector<std::string> names;
    // The list ends with a null entry, and is itself null when the object has no interfaces. Names
    // are copied because `node` owns them.
    for (GDBusInterfaceInfo** i = node->interfaces; i && *i; ++i) names.emplace_back((*i)->name);
    g_dbus_node_info_unref(node);
    return names;
}

Result<std::uint32_t> interface_version(GDBusConnection* bus, const char* interface,
                                        std::chrono::milliseconds limit) {
    using R = Result<std::uint32_t>;
    auto reply = call(bus, "org.freedesktop.DBus.Properties", "Get",
                      g_variant_new("(ss)", interface, "version"), limit);
    if (!reply) return R::failure(reply.error());
    // The property arrives boxed in a variant; `owned` releases the inner value on both returns
    // below.
    GVariant* value = nullptr;
    g_variant_get(reply->get(), "(v)", &value);
    Variant owned(value);
    if (!g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32))
        return R::failure("la versión del portal no es un número");
    return g_variant_get_uint32(value);
}

// The atomic counter keeps tokens apart within the process, whatever the thread. A token such as
// "quedra_3_12345" has only letters, digits and underscores, as an element of an object path must.
std::string new_token() {
    static std::atomic<unsigned> counter{0};
    return "quedra_" + std::to_string(++counter) + "_" + std::to_string(g_random_int());
}

// Must match the path the portal derives from the sender and the handle_token: for ":1.42" and
// "quedra_1_77" it ends in "/request/1_42/quedra_1_77".
std::string request_path(GDBusConnection* bus, const std::string& token) {
    return std::string(object_path) + "/request/" + sender_part(bus) + "/" + token;
}

std::string session_path(GDBusConnection* bus, const std::string& token) {
    return std::string(object_path) + "/session/" + sender_part(bus) + "/" + token;
}

// Other sources on the caller's context also run during the wait, so their callbacks must cope
// with being called from here. A Response with a nonzero code still counts as success; failure
// means a call error, a timeout or a cancel.
Result<Response> request(GDBusConnection* bus, const RequestCall& call) {
    using R = Result<Response>;
    GMainContext* context = g_main_context_ref_thread_default();
    const std::string token = new_token();
    const std::string predicted = request_path(bus, token);
    auto wait = std::make_shared<Wait>();
    wait->predicted = predicted;

    // Subscribed before the call: a fast portal may answer before the
    // call's reply arrives.
    const guint subscription = subscribe_response(bus, wait);
    // `parameters` must pass the token on as handle_token, or the request will not appear at the
    // predicted path. The limit applies to this call and, through the timer below, to the whole
    // wait.
    g_dbus_connection_call(bus, bus_name, object_path, call.interface, call.method,
                           call.parameters(token), G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE,
                           static_cast<gint>(call.limit.count()), call.cancellable, on_reply,
                           new WaitRef(wait));

    bool timed_out = false;
    GSource* timer = g_timeout_source_new(static_cast<guint>(call.limit.count()));
    g_source_set_callback(
        timer,
        [](gpointer data) {
            *static_cast<bool*>(data) = true;
            return G_SOURCE_REMOVE;
        },
        &timed_out, nullptr);
    g_source_attach(timer, context);
    // Wakes the loop when the caller is told to stop. A handler, not a
    // cancellable source: GLib 2.74 leaks such a source when it is disposed
    // here while another thread is still cancelling, and disconnecting a
    // handler waits for that cancel to finish.
    gulong stopper = 0;
    if (call.cancellable) {
        // If the cancel has already happened, the handler runs at once and 0 is returned: there is
        // nothing to disconnect, and the loop below does not start.
        stopper = g_cancellable_connect(
            call.cancellable, G_CALLBACK(+[](GCancellable*, gpointer data) {
                g_main_context_wakeup(static_cast<GMainContext*>(data));
            }),
            g_main_context_ref(context),
            [](gpointer data) { g_main_context_unref(static_cast<GMainContext*>(data)); });
    }

    auto cancelled = [&] {
        return call.cancellable && g_cancellable_is_cancelled(call.cancellable);
    };
    // Each iteration blocks until something in the context is ready, perhaps a source that is not
    // ours, so every condition is tested again. A wakeup sent between the test and the iteration
    // is not lost, as GLib keeps it for the next poll.
    while (!wait->answered && wait->call_error.empty() && !timed_out && !cancelled()) {
        g_main_context_iteration(context, TRUE);
        // An older portal (before 0.9) puts the request where it likes and
        // says where in its reply; its answer may have come first.
        if (wait->replied && !wait->answered) {
            auto early = wait->others.find(wait->handle);
            if (early != wait->others.end()) {
                wait->response = std::move(early->second);
                wait->answered = true;
            }
        }
    }
    // Why the wait ended, before the reply below may come as an error.
    const bool gave_up = !wait->answered && wait->call_error.empty();
    // Copied because the timer is still attached and could fire in the loop below, which would
    // make a cancel look like a timeout.
    const bool was_timed_out = timed_out;
    // The call's reply (an error, once cancelled or past its own limit)
    // still holds the wait and GDBus's own task: it is let come, so that
    // nothing is left to a context that may never run again.
    const auto reply_limit = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    // Polls without blocking and sleeps 1 ms when idle, so the two-second bound holds even if
    // nothing in the context becomes ready.
    while (!wait->replied && std::chrono::steady_clock::now() < reply_limit) {
        if (!g_main_context_iteration(context, FALSE)) g_usleep(1000);
    }
    // The timer writes to the local `timed_out`, so it must be detached before this function
    // returns.
    g_source_destroy(timer);
    g_source_unref(timer);
    if (stopper) g_cancellable_disconnect(call.cancellable, stopper);
    g_dbus_connection_signal_unsubscribe(bus, subscription);
    g_main_context_unref(context);

    // An answer recognised during the loop above is still returned, even after a timeout or a
    // cancel.
    if (wait->answered) return std::move(wait->response);
    // An error that arrived only after giving up is not reported; the timeout or the cancel is.
    if (!gave_up) return R::failure(wait->call_error);
    // No answer: the request (and any dialog it shows) is withdrawn.
    const std::string path = wait->handle.empty() ? predicted : wait->handle;
    (void)portal::call(bus, request_interface, "Close", nullptr, std::chrono::seconds(2),
                       path.c_str());
    if (was_timed_out) return R::failure("sin respuesta en " + describe_limit(call.limit));
    return R::failure("cancelado");
}

Result<CreatedSession> create_session(GDBusConnection* bus, const char* interface,
                                      std::chrono::milliseconds limit, GCancellable* cancellable) {
    // Two tokens are in play: this one names the session, while the one `request` passes to the
    // lambda names the request object.
    const std::string session_token = new_token();
    auto created =
        request(bus, {.interface = interface,
                      .method = "CreateSession",
                      .parameters =
                          [&](const std::string& token) {
                              GVariantBuilder options;
                              g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
                              g_variant_builder_add(&options, "{sv}", "handle_token",
                                                    g_variant_new_string(token.c_str()));
                              g_variant_builder_add(&options, "{sv}", "session_handle_token",
                                                    g_variant_new_string(session_token.c_str()));
                              // Ends the builder and returns a floating variant, whose reference
                              // the D-Bus call takes.
                              return g_variant_new("(a{sv})", &options);
                          },
                      .limit = limit,
                      .cancellable = cancellable});
    if (!created) return Result<CreatedSession>::failure(created.error());
    CreatedSession session;
    session.code = created->code;
    // A nonzero code is returned as a success with an empty handle, so callers must check `code`
    // before using the session.
    if (session.code == 0) {
        // When the results carry no handle, the path is worked out from the token sent above.
        session.handle = lookup_string(created->results.get(), "session_handle");
        if (session.handle.empty()) session.handle = session_path(bus, session_token);
    }
    return session;
}

// "&s" does not match an object path, hence the second lookup. A null dictionary, a missing key
// and a value of another type all give an empty string.
std::string lookup_string(GVariant* dict, const char* key) {
    if (!dict) return {};
    const char* value = nullptr;
    if (g_variant_lookup(dict, key, "&s", &value) || g_variant_lookup(dict, key, "&o", &value))
        return value ? value : "";
    return {};
}

// False means the portal answered and lacks the interface; failure means its interfaces could not
// be read. It may block for two calls, each up to `limit`.
Result<bool> offers_after_registering(GDBusConnection* bus, const char* interface,
                                      const std::string& app_id, std::chrono::milliseconds limit) {
    auto interfaces = portal_interfaces(bus, limit);
    if (!interfaces) return Result<bool>::failure(interfaces.error());
    auto offers = [&](const char* name) {
        return std::find(interfaces->begin(), interfaces->end(), name) != interfaces->end();
    };
    if (!offers(interface)) return false;
    constexpr const char* registry_interface = "org.freedesktop.host.portal.Registry";
    if (offers(registry_interface)) {
        // A refused registration is only printed and leaves the result true, since the interface
        // is offered all the same.
        auto registered = call(bus, registry_interface, "Register",
                               g_variant_new("(s@a{sv})", app_id.c_str(), empty_options()), limit);
        if (!registered)
            std::fprintf(stderr, "quedra: el portal no registró la aplicación: %s\n",
                         registered.error().c_str());
    }
    return true;
}

// An empty array has no element to take its type from, so the type is given. The result is
// floating, and "@a{sv}" in g_variant_new takes it over.
GVariant* empty_options() {
    return g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0);
}

}  // namespace quedra::sys::portal
