/*
 * Binds a push-to-talk shortcut through the desktop's GlobalShortcuts portal and turns its signals
 * into press and release events. start() launches one thread that runs converse(): open the bus,
 * create a session, wait for a proposed trigger, bind, then iterate its own GMainContext until
 * stopped. That thread and the callers meet in Shared, whose mutex guards the status, bus, session
 * and trigger. Events and change notices hop to the window thread holding only weak references, so
 * they do nothing once the source is gone. The destructor cancels, wakes the context and joins, in
 * that order.
 */
#include "ptt/portal_source.hpp"

#include <gio/gio.h>

#include <cstdio>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

#include "sys/events.hpp"
#include "sys/main_thread.hpp"
#include "sys/portal.hpp"

namespace quedra::ptt {

namespace portal = sys::portal;

namespace {

constexpr const char* shortcuts_interface = "org.freedesktop.portal.GlobalShortcuts";

// The texts of every failure, in one place.
namespace says {
const std::string no_portal = "no hay portal de escritorio en el bus de sesión: ";
const std::string no_interface = "el escritorio no ofrece atajos globales (portal GlobalShortcuts)";
const std::string no_session = "el portal no abrió una sesión de atajos: ";
const std::string not_bound = "el escritorio no enlazó el atajo: ";
const std::string cancelled = "cancelado en el diálogo del escritorio";
const std::string nothing_chosen = "no eligiste ninguna tecla";
const std::string not_yet = "el atajo del escritorio no está enlazado";
// Ends inside an open parenthesis: configure() appends the version number and the closing one.
const std::string cannot_configure =
    "el escritorio no deja cambiar el atajo desde la aplicación (portal GlobalShortcuts versión ";
const std::string configure_failed = "el escritorio no abrió los ajustes del atajo: ";
}  // namespace says

std::string response_failure(std::uint32_t code) {
    if (code == static_cast<std::uint32_t>(portal::ResponseCode::cancelled)) return says::cancelled;
    return "el portal respondió con un error (código " + std::to_string(code) + ")";
}

// The trigger the desktop reports for `dictate` in an a(sa{sv}) of
// shortcuts; nothing when the list lacks it.
std::optional<std::string> dictate_trigger(GVariant* shortcuts) {
    // A null list, as a failed lookup gives, and one of another type both count as lacking the
    // shortcut; iterating either with the format below would be invalid.
    if (!shortcuts || !g_variant_is_of_type(shortcuts, G_VARIANT_TYPE("a(sa{sv})")))
        return std::nullopt;
    GVariantIter iter;
    g_variant_iter_init(&iter, shortcuts);
    const char* id = nullptr;
    GVariant* properties = nullptr;
    std::optional<std::string> trigger;
    // "&s" borrows the id from the list, while "@a{sv}" yields a new reference on each round,
    // which owned holds for that round.
    while (g_variant_iter_next(&iter, "(&s@a{sv})", &id, &properties)) {
        portal::Variant owned(properties);
        if (!trigger && std::string_view(id) == portal_shortcut_id)
            trigger = portal::lookup_string(properties, "trigger_description");
    }
    return trigger;
}

}  // namespace

const char* portal_phase_name(PortalPhase phase) {
    switch (phase) {
        case PortalPhase::binding:
            return "binding";
        case PortalPhase::bound:
            return "bound";
        case PortalPhase::failed:
            return "failed";
    }
    return "failed";
}

// Reports changes only: with held_ false, the signals Activated, Activated, Deactivated give
// "ptt-press", null and "ptt-release".
const char* ShortcutFilter::on_signal(bool activated) {
    if (activated == held_) return nullptr;
    held_ = activated;
    return activated ? "ptt-press" : "ptt-release";
}

std::string shortcut_description(const std::vector<std::string>& languages) {
    static constexpr std::pair<std::string_view, const char*> texts[] = {
        {"es", "Mantener pulsado para dictar"},
        {"ca", "Mantén premut per dictar"},
        {"en", "Hold to dictate"},
        {"fr", "Maintenir enfoncé pour dicter"},
        {"it", "Tieni premuto per dettare"},
        {"de", "Gedrückt halten zum Diktieren"},
    };
    // The outer loop runs over the languages, so the earliest one with a text wins. Only the part
    // before the first separator counts: "ca_ES.UTF-8" is cut to "ca", while "pt_BR" becomes "pt",
    // matches nothing and passes the turn to the next name. Without a match the Spanish text is
    // used.
    for (const auto& name : languages) {
        const std::string_view base = std::string_view(name).substr(0, name.find_first_of("_.@-"));
        for (const auto& [code, text] : texts) {
            if (base == code) return text;
        }
    }
    return texts[0].second;
}

// The state common to the PortalKeySource and its thread, which each hold a strong reference.
// Signal handlers and window-thread hops keep weak ones and must lock them before use.
struct PortalKeySource::Shared : std::enable_shared_from_this<PortalKeySource::Shared> {
    PttKeyCell* cell = nullptr;
    // Like cell, set before the thread starts and not written afterwards, which is why both are
    // read without the mutex.
    PortalOptions options;
    GMainContext* context = g_main_context_new();  // the conversation's
    // Cancelled by the destructor; the waits and loops of the conversation check it to know when
    // to end.
    portal::Cancellable stopping{g_cancellable_new()};

    mutable std::mutex mutex;  // guards what follows
    PortalStatus status;
    portal::Connection bus;
    std::string session;
    std::uint32_t version = 0;
    std::string trigger;  // proposed at the bind
    // Set by propose_trigger() and kept apart from trigger, which already holds the preferred
    // trigger from the start and so cannot show whether a proposal came.
    bool trigger_given = false;

    ShortcutFilter filter;  // window thread only

    ~Shared() { g_main_context_unref(context); }

    // Applies change under the mutex and notifies after releasing it. change must not lock the
    // mutex itself, and callers must not hold it, since it is not recursive.
    void update(const std::function<void(PortalStatus&)>& change) {
        {
            std::lock_guard lock(mutex);
            change(status);
        }
        notify();
    }
    void fail(std::string why) {
        update([&](PortalStatus& s) {
            s.phase = PortalPhase::failed;
            s.failure = std::move(why);
        });
    }
    void notify();
};

namespace {

using WeakShared = std::weak_ptr<PortalKeySource::Shared>;

// Runs on the conversation's thread, because the subscription is made there while its context is
// the thread default. data is a weak reference owned by the subscription.
void on_portal_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                      const gchar* member, GVariant* parameters, gpointer data) {
    auto shared = static_cast<WeakShared*>(data)->lock();
    if (!shared) return;
    const std::string_view name = member;
    std::string session;
    {
        // Copied in its own scope so that the mutex is free again before update() below takes it.
        std::lock_guard lock(shared->mutex);
        session = shared->session;
    }
    if (name == "Activated" || name == "Deactivated") {
        // g_variant_get requires a matching type, so a signal of another shape is dropped first.
        if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(osta{sv})"))) return;
        const char* handle = nullptr;
        const char* id = nullptr;
        g_variant_get(parameters, "(&o&sta{sv})", &handle, &id, nullptr, nullptr);
        // Signals for another session or another shortcut are not ours.
        if (session != handle || std::string_view(id) != portal_shortcut_id) return;
        const bool activated = name == "Activated";
        // The filter belongs to the window thread, so the decision is made there and not here.
        sys::run_on_main([weak = WeakShared(shared), activated] {
            auto s = weak.lock();
            if (!s) return;
            // The filter is fed even while the cell names another source, so that its held state
            // keeps following the key; only the emitting depends on the source.
            const char* event = s->filter.on_signal(activated);
            if (event && s->cell->source() == KeySource::portal) sys::emit_event(event, nullptr);
        });
    } else if (name == "ShortcutsChanged") {
        if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(oa(sa{sv}))"))) return;
        const char* handle = nullptr;
        GVariant* shortcuts = nullptr;
        g_variant_get(parameters, "(&o@a(sa{sv}))", &handle, &shortcuts);
        portal::Variant owned(shortcuts);
        if (session != handle) return;
        // A list without our shortcut leaves the last known trigger in place, and the phase is not
        // touched either way.
        if (auto trigger = dictate_trigger(shortcuts)) {
            shared->update([&](PortalStatus& s) { s.trigger = *trigger; });
        }
    }
}

// Iterates the conversation's context until the app proposed its key, the
// wait is over or the source is stopped.
void wait_for_trigger(PortalKeySource::Shared& s) {
    // The count is passed to GLib as milliseconds. Zero or less skips the wait, and the bind uses
    // the trigger known by then.
    const auto wait = s.options.trigger_wait;
    if (wait.count() <= 0) return;
    bool over = false;
    GSource* timer = g_timeout_source_new(static_cast<guint>(wait.count()));
    g_source_set_callback(
        timer,
        [](gpointer data) {
            *static_cast<bool*>(data) = true;
            return G_SOURCE_REMOVE;
        },
        &over, nullptr);
    // Attached to the conversation's context, the one iterated below; on another context it would
    // not fire here.
    g_source_attach(timer, s.context);
    auto given = [&] {
        std::lock_guard lock(s.mutex);
        return s.trigger_given;
    };
    // Each iteration may block. The timer ends it, and so do the wakeups sent by propose_trigger()
    // and the destructor; a wakeup sent just before the iteration makes it return at once, so none
    // is lost between the check and the block.
    while (!over && !given() && !g_cancellable_is_cancelled(s.stopping.get()))
        g_main_context_iteration(s.context, TRUE);
    // The timer points at the local variable over, so it has to be destroyed before this function
    // returns.
    g_source_destroy(timer);
    g_source_unref(timer);
}

// The conversation, on its own thread. Returns when told to stop.
void converse(const std::shared_ptr<PortalKeySource::Shared>& s) {
    const PortalOptions& o = s->options;
    GCancellable* stopping = s->stopping.get();
    auto open = portal::open_session_bus();
    if (!open) return s->fail(says::no_portal + open.error());
    GDBusConnection* bus = open->get();
    {
        // Published for configure(), which calls the portal from its caller's thread.
        std::lock_guard lock(s->mutex);
        s->bus = portal::share(bus);
    }

    auto offered =
        portal::offers_after_registering(bus, shortcuts_interface, o.app_id, o.call_limit);
    if (!offered) return s->fail(says::no_portal + offered.error());
    if (!*offered) return s->fail(says::no_interface);
    // A portal that does not say is the first version.
    auto reported = portal::interface_version(bus, shortcuts_interface, o.call_limit);
    const std::uint32_t version = reported ? *reported : 1;

    auto created = portal::create_session(bus, shortcuts_interface, o.session_limit, stopping);
    // Checked before the result, so that being stopped is not reported as a failure.
    if (g_cancellable_is_cancelled(stopping)) return;
    if (!created) return s->fail(says::no_session + created.error());
    // Here the portal did answer, but with a refusal, which gets its own text.
    if (created->code != 0) return s->fail(says::no_session + response_failure(created->code));
    const std::string session = created->handle;
    {
        // Stored before the signals are subscribed, since the handler compares each signal's
        // handle with it.
        std::lock_guard lock(s->mutex);
        s->session = session;
        s->version = version;
    }

    wait_for_trigger(*s);
    std::string trigger;
    {
        // The trigger is read this once; a later proposal is stored but does not change the bind.
        std::lock_guard lock(s->mutex);
        trigger = s->trigger;
    }

    // Subscribed before the bind: the user may press the key as soon as the
    // dialog closes.
    guint signals = g_dbus_connection_signal_subscribe(
        bus, portal::bus_name, shortcuts_interface, nullptr, portal::object_path, nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE, on_portal_signal, new WeakShared(s),
        [](gpointer data) { delete static_cast<WeakShared*>(data); });

    auto bound = portal::request(
        bus, {.interface = shortcuts_interface,
              .method = "BindShortcuts",
              .parameters =
                  [&](const std::string& token) {
                      GVariantBuilder properties;
                      g_variant_builder_init(&properties, G_VARIANT_TYPE_VARDICT);
                      g_variant_builder_add(&properties, "{sv}", "description",
                                            g_variant_new_string(o.description.c_str()));
                      g_variant_builder_add(&properties, "{sv}", "preferred_trigger",
                                            g_variant_new_string(trigger.c_str()));
                      GVariantBuilder shortcuts;
                      g_variant_builder_init(&shortcuts, G_VARIANT_TYPE("a(sa{sv})"));
                      // "a{sv}" in the format takes the builder and ends it, so properties needs
                      // no end or clear of its own. The same goes for shortcuts and options in the
                      // final tuple.
                      g_variant_builder_add(&shortcuts, "(sa{sv})", portal_shortcut_id,
                                            &properties);
                      GVariantBuilder options;
                      g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
                      g_variant_builder_add(&options, "{sv}", "handle_token",
                                            g_variant_new_string(token.c_str()));
                      return g_variant_new("(oa(sa{sv})sa{sv})", session.c_str(), &shortcuts, "",
                                           &options);
                  },
              .limit = o.bind_limit,
              .cancellable = stopping});
    // When stopped, the answer is ignored, but there is no early return: the subscription and the
    // session still have to be undone below.
    if (!g_cancellable_is_cancelled(stopping)) {
        if (!bound) {
            s->fail(says::not_bound + bound.error());
        } else if (bound->code != 0) {
            s->fail(says::not_bound + response_failure(bound->code));
        } else {
            GVariant* shortcuts = g_variant_lookup_value(bound->results.get(), "shortcuts",
                                                         G_VARIANT_TYPE("a(sa{sv})"));
            portal::Variant owned(shortcuts);
            auto bound_trigger = dictate_trigger(shortcuts);
            // The portal reported success, yet its list lacks our shortcut, so no key would ever
            // reach us: this counts as a failure.
            if (!bound_trigger) {
                s->fail(says::not_bound + says::nothing_chosen);
            } else {
                s->update([&](PortalStatus& st) {
                    st.phase = PortalPhase::bound;
                    // Some trigger should be shown even if the desktop describes none: with "F12"
                    // proposed and an empty description, the status says "F12".
                    st.trigger = bound_trigger->empty() ? trigger : *bound_trigger;
                    // The same limit that configure() checks before it calls ConfigureShortcuts.
                    st.can_configure = version >= 2;
                });
            }
        }
    }

    // Presses arrive as signals until we are told to stop.
    while (!g_cancellable_is_cancelled(stopping)) g_main_context_iteration(s->context, TRUE);
    // Reached on every path once the session exists, after a failed bind too, and only when
    // stopping. The answer to Close is dropped because nothing is left to act on it.
    g_dbus_connection_signal_unsubscribe(bus, signals);
    (void)portal::call(bus, portal::session_interface, "Close", nullptr, o.call_limit,
                       session.c_str());
}

}  // namespace

void PortalKeySource::Shared::notify() {
    if (!options.on_change) return;
    // A hop that arrives after the source was destroyed does nothing.
    sys::run_on_main([weak = weak_from_this()] {
        if (auto s = weak.lock()) s->options.on_change();
    });
}

std::unique_ptr<PortalKeySource> PortalKeySource::start(PttKeyCell& cell, PortalOptions options) {
    std::unique_ptr<PortalKeySource> source(new PortalKeySource());
    source->shared_ = std::make_shared<Shared>();
    source->shared_->cell = &cell;
    // Copied before the next line moves options away.
    source->shared_->trigger = options.preferred_trigger;
    source->shared_->options = std::move(options);
    source->thread_ = std::thread([shared = source->shared_] {
        // Makes GDBus deliver the signals subscribed in converse() to this context. The pop below
        // must happen on this same thread.
        g_main_context_push_thread_default(shared->context);
        converse(shared);
        // GDBus frees a signal subscription's data from the context it was
        // made in, once unsubscribed: that context runs them before it goes.
        while (g_main_context_iteration(shared->context, FALSE)) {
        }
        g_main_context_pop_thread_default(shared->context);
    });
    return source;
}

// Cancelling comes before the wakeup, so that a blocked loop finds the flag set when it looks
// again. The join then waits for converse() to finish, including its Close call, so destruction
// can take a while.
PortalKeySource::~PortalKeySource() {
    g_cancellable_cancel(shared_->stopping.get());
    g_main_context_wakeup(shared_->context);
    if (thread_.joinable()) thread_.join();
}

PortalStatus PortalKeySource::status() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->status;
}

// Ends the wait before the bind. Trigger and flag change under one lock, so the thread cannot see
// the flag with the old trigger; the wakeup makes it look.
void PortalKeySource::propose_trigger(std::string trigger) {
    {
        std::lock_guard lock(shared_->mutex);
        shared_->trigger = std::move(trigger);
        shared_->trigger_given = true;
    }
    g_main_context_wakeup(shared_->context);
}

// Asks the desktop to show its settings for the shortcut and blocks for the reply. A changed key
// is not returned here: it arrives as ShortcutsChanged, which updates the status.
Status PortalKeySource::configure() {
    portal::Connection bus;
    std::string session;
    std::uint32_t version = 0;
    {
        // Everything the call needs is copied out, so that the mutex is not held while the portal
        // takes its time and the conversation can go on updating the status.
        std::lock_guard lock(shared_->mutex);
        if (shared_->status.phase != PortalPhase::bound || !shared_->bus)
            return failed_status(says::not_yet);
        bus = portal::share(shared_->bus.get());
        session = shared_->session;
        version = shared_->version;
    }
    // With version 1 the method is not called, and the text ends in "versión 1)".
    if (version < 2) return failed_status(says::cannot_configure + std::to_string(version) + ")");
    auto shown =
        portal::call(bus.get(), shortcuts_interface, "ConfigureShortcuts",
                     g_variant_new("(os@a{sv})", session.c_str(), "", portal::empty_options()),
                     shared_->options.call_limit);
    if (!shown) return failed_status(says::configure_failed + shown.error());
    return ok_status();
}

}  // namespace quedra::ptt
