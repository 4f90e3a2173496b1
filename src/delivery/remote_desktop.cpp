/*
 * Presses key chords through the desktop's RemoteDesktop portal and keeps the session open between
 * chords, so that the permission dialog need not return each time. send_keys takes the lock, makes
 * a private main context current, opens a session if none is usable, then sends the presses and
 * releases. Opening runs in a fixed order: connect, check the interface, create the session,
 * select the keyboard, start. A token on disk carries the grant from one start to the next. A
 * failed chord drops the session, while a refusal is remembered until forget clears it.
 */
#include "delivery/remote_desktop.hpp"

#include <fcntl.h>
#include <gio/gio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "quedra_config.hpp"
#include "sys/fd.hpp"
#include "sys/portal.hpp"
#include "sys/text.hpp"
#include "sys/xdg.hpp"

namespace quedra::delivery {

namespace fs = std::filesystem;
namespace portal = sys::portal;

namespace {

constexpr const char* remote_interface = "org.freedesktop.portal.RemoteDesktop";
// A bit in the portal's device mask, used both to ask for the keyboard and to test what was
// offered or granted.
constexpr std::uint32_t keyboard_device = 1;
constexpr std::uint32_t persist_until_revoked = 2;

// The texts of every failure, in one place.
namespace says {
const std::string no_portal = "no hay portal de escritorio en el bus de sesión: ";
const std::string no_interface =
    "el escritorio no ofrece el envío de teclas (portal RemoteDesktop)";
const std::string no_session = "el portal no abrió una sesión para pulsar teclas: ";
const std::string refused =
    "no se concedió en el diálogo del escritorio que la aplicación pulse teclas; se volverá a "
    "preguntar al reiniciar la aplicación";
const std::string not_granted = "el escritorio no concedió el envío de teclas: ";
const std::string no_keyboard = "el escritorio no concedió el teclado";
const std::string not_sent = "el escritorio no recibió la tecla: ";
const std::string token_not_kept = "quedra: no se pudo guardar el permiso del escritorio: ";
}  // namespace says

// A missing or unreadable file gives an empty string, which open treats as having no token.
// Trimming removes the newline that store_token appends.
std::string read_token(const fs::path& file) {
    if (file.empty()) return {};
    std::ifstream in(file);
    std::stringstream content;
    content << in.rdbuf();
    return std::string(sys::trim(content.str()));
}

// Writes the token to a new file beside `file` (created 0600, so it is never
// readable by others, not even for a moment), flushes it and renames it over
// `file`. The text of a failure never holds the token.
Status store_token(const fs::path& file, const std::string& token) {
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    if (ec) return failed_status(file.parent_path().string() + ": " + ec.message());
    // The process id keeps two running instances from writing to the same temporary file.
    const fs::path temp = file.string() + ".tmp-" + std::to_string(::getpid());
    // A leftover from an earlier process with the same id would make the O_EXCL open below fail.
    fs::remove(temp, ec);
    sys::Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!fd) return failed_status(temp.string() + ": " + std::strerror(errno));
    const std::string content = token + "\n";
    std::size_t done = 0;
    // write may take only part of the data, so the loop continues from what is done and repeats a
    // call that a signal interrupted.
    while (done < content.size()) {
        const ssize_t n = ::write(fd.get(), content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        done += static_cast<std::size_t>(n);
    }
    const bool written = done == content.size() && ::fsync(fd.get()) == 0;
    // Saved before the descriptor is closed, since closing may change errno. The text is used only
    // when writing or flushing failed.
    const std::string error = std::strerror(errno);
    fd.reset();
    // Both names are in one directory, so the rename replaces the old token in one step: a reader
    // finds the old content or the new, not a part of either.
    if (written) fs::rename(temp, file, ec);
    if (!written || ec) {
        std::error_code ignored;
        fs::remove(temp, ignored);
        return failed_status(file.string() + ": " + (written ? ec.message() : error));
    }
    return ok_status();
}

std::string response_failure(std::uint32_t code) {
    return "el portal respondió con un error (código " + std::to_string(code) + ")";
}

// Runs only while the private context is being iterated, so the flag changes during a drain or a
// waiting portal request. The data is a heap-held shared_ptr, which keeps the flag alive even
// after the conversation has moved on to another one.
void on_session_closed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                       GVariant*, gpointer data) {
    (*static_cast<std::shared_ptr<std::atomic<bool>>*>(data))->store(true);
}

}  // namespace

// An empty path means there is no data directory. Tokens are then neither read nor stored, and the
// grant is not carried over to the next session.
fs::path remote_desktop_token_file() {
    auto data = sys::data_home();
    if (!data) return {};
    return *data / config::app_id / "remote-desktop-token";
}

// Codes in the order of pressing; send releases them backwards, so {29, 42, 47} goes down as 29,
// 42, 47 and comes up as 47, 42, 29.
std::vector<std::uint32_t> chord_keycodes(PasteChord chord) {
    switch (chord) {
        case PasteChord::ctrl_shift_v:
            return {29, 42, 47};
        case PasteChord::shift_insert:
            return {42, 110};
        case PasteChord::ctrl_v:
        case PasteChord::automatic:
            break;
    }
    return {29, 47};
}

// Reads a property over a connection of its own, without creating a session, so it raises no
// dialog and does not touch the shared conversation. Failure to connect or to get an answer counts
// as not offered.
bool remote_desktop_offered(std::chrono::milliseconds limit) {
    auto bus = portal::open_session_bus();
    if (!bus) return false;
    auto reply =
        portal::call(bus->get(), "org.freedesktop.DBus.Properties", "Get",
                     g_variant_new("(ss)", remote_interface, "AvailableDeviceTypes"), limit);
    if (!reply) return false;
    GVariant* value = nullptr;
    g_variant_get(reply->get(), "(v)", &value);
    // Unpacking "(v)" hands over a new reference, which this wrapper releases on return.
    portal::Variant owned(value);
    // The type is checked first because reading a value of another type as uint32 is an error in
    // GLib. A mask of 3 contains the keyboard bit, a mask of 2 does not.
    return g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32) &&
           (g_variant_get_uint32(value) & keyboard_device) != 0;
}

// The session and what the run remembers. Used under the owner's lock, with
// `context` as the calling thread's default main context: portal requests
// wait in it, and the session's Closed signal arrives through it.
struct RemoteDesktop::Conversation {
    RemoteDesktopOptions options;
    // A context of its own keeps portal signals apart from the application's main loop, so any
    // thread can wait for them here.
    GMainContext* context = g_main_context_new();
    portal::Connection bus;
    std::string session;  // empty: none open
    guint closed_signal = 0;
    // Shared with the signal handler, and replaced rather than cleared for each new session.
    std::shared_ptr<std::atomic<bool>> closed = std::make_shared<std::atomic<bool>>(false);
    std::string refusal;  // what the desktop said no with, for the rest of the run

    // Empty options stand for the application's own id and token path. The path can still be empty
    // afterwards, when no data directory is known.
    explicit Conversation(RemoteDesktopOptions o) : options(std::move(o)) {
        if (options.app_id.empty()) options.app_id = config::app_id;
        if (options.token_file.empty()) options.token_file = remote_desktop_token_file();
    }
    // Frees only the context. The session and connection are already gone by then, because
    // ~RemoteDesktop calls forget first.
    ~Conversation() { g_main_context_unref(context); }

    // Runs what is pending in the context (the Closed signal, late replies).
    void drain() {
        // FALSE makes each step return at once when nothing is ready, so this does not wait for
        // new events.
        while (g_main_context_iteration(context, FALSE)) {
        }
    }

    // Ends the session (telling the portal when it is still open) and the
    // connection: the next chord starts over on a fresh one.
    void drop() {
        if (bus && closed_signal) g_dbus_connection_signal_unsubscribe(bus.get(), closed_signal);
        closed_signal = 0;
        // Also reached after an open that failed halfway, so each part is tested: there may be a
        // connection without a session. The result is ignored because the connection is given up
        // either way.
        if (bus && !session.empty() && !closed->load()) {
            (void)portal::call(bus.get(), portal::session_interface, "Close", nullptr,
                               options.call_limit, session.c_str());
        }
        session.clear();
        // A new flag instead of store(false): a Closed signal still on its way for the old session
        // then sets the old flag and cannot mark the next session as ended.
        closed = std::make_shared<std::atomic<bool>>(false);
        bus.reset();
        // Unsubscribing leaves the release of the handler's data to the context, so it is run once
        // more here.
        drain();
    }

    Status open();
    Status send(const std::vector<std::uint32_t>& keycodes);
};

// Returns at the first step that fails and leaves what was opened so far in place; send_keys must
// call drop after a failure. Only an answer from the Start step can set refusal, so earlier errors
// are tried again with the next chord.
Status RemoteDesktop::Conversation::open() {
    const RemoteDesktopOptions& o = options;
    auto opened = portal::open_session_bus();
    if (!opened) return failed_status(says::no_portal + opened.error());
    bus = std::move(*opened);
    GDBusConnection* b = bus.get();

    auto offered = portal::offers_after_registering(b, remote_interface, o.app_id, o.call_limit);
    if (!offered) return failed_status(says::no_portal + offered.error());
    if (!*offered) return failed_status(says::no_interface);

    auto created = portal::create_session(b, remote_interface, o.session_limit);
    if (!created) return failed_status(says::no_session + created.error());
    // Two layers of failure: the call itself may fail, or the portal may answer with a code other
    // than 0, which means the request was not carried out.
    if (created->code != 0)
        return failed_status(says::no_session + response_failure(created->code));
    session = created->handle;
    // Subscribed first: the desktop may end the session at any time from
    // here on (its own indicator has a stop button).
    closed_signal = g_dbus_connection_signal_subscribe(
        b, portal::bus_name, portal::session_interface, "Closed", session.c_str(), nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE, on_session_closed, new std::shared_ptr<std::atomic<bool>>(closed),
        [](gpointer data) { delete static_cast<std::shared_ptr<std::atomic<bool>>*>(data); });

    // Read on each open and not cached, because every successful start may have replaced or
    // removed the file.
    const std::string restore_token = read_token(o.token_file);
    auto selected = portal::request(
        b, {.interface = remote_interface,
            .method = "SelectDevices",
            .parameters =
                [&](const std::string& token) {
                    // This builder hides the member of the same name. The token parameter is the
                    // request's handle token, not the restore token read above.
                    GVariantBuilder options;
                    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
                    g_variant_builder_add(&options, "{sv}", "handle_token",
                                          g_variant_new_string(token.c_str()));
                    g_variant_builder_add(&options, "{sv}", "types",
                                          g_variant_new_uint32(keyboard_device));
                    g_variant_builder_add(&options, "{sv}", "persist_mode",
                                          g_variant_new_uint32(persist_until_revoked));
                    // Left out entirely when there is none, so the desktop treats this as a first
                    // request.
                    if (!restore_token.empty())
                        g_variant_builder_add(&options, "{sv}", "restore_token",
                                              g_variant_new_string(restore_token.c_str()));
                    return g_variant_new("(oa{sv})", session.c_str(), &options);
                },
            .limit = o.session_limit});
    if (!selected) return failed_status(says::no_session + selected.error());
    if (selected->code != 0)
        return failed_status(says::no_session + response_failure(selected->code));

    // The desktop shows its permission dialog here, unless the token stands
    // for a grant it still holds.
    auto started = portal::request(
        b, {.interface = remote_interface,
            .method = "Start",
            .parameters =
                [&](const std::string& token) {
                    GVariantBuilder options;
                    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
                    g_variant_builder_add(&options, "{sv}", "handle_token",
                                          g_variant_new_string(token.c_str()));
                    return g_variant_new("(osa{sv})", session.c_str(), "", &options);
                },
            .limit = o.start_limit});
    if (!started) return failed_status(says::not_granted + started.error());
    // An answer other than 0 is remembered, so later chords fail at once instead of raising the
    // dialog again. A call that failed or ran out of time above is not remembered.
    if (started->code != 0) {
        refusal = says::refused;
        return failed_status(refusal);
    }
    std::uint32_t devices = 0;
    (void)g_variant_lookup(started->results.get(), "devices", "u", &devices);
    // A start can succeed without the keyboard. If the lookup finds nothing, devices stays 0 and
    // this case is taken too.
    if (!(devices & keyboard_device)) {
        refusal = says::no_keyboard;
        return failed_status(refusal);
    }
    // A token is good for one start; the desktop hands out the next one.
    const std::string next_token = portal::lookup_string(started->results.get(), "restore_token");
    // Failing to store the new token costs only the next start, so it is reported on stderr and
    // the open session is still used.
    if (!o.token_file.empty()) {
        if (!next_token.empty()) {
            if (auto kept = store_token(o.token_file, next_token); !kept)
                std::fprintf(stderr, "%s%s\n", says::token_not_kept.c_str(), kept.error().c_str());
        } else if (!restore_token.empty()) {
            std::error_code ignored;
            // The old token was spent by this start and no successor came, so keeping it would
            // offer a used token next time.
            fs::remove(o.token_file, ignored);
        }
    }
    return ok_status();
}

// Needs an open session. Each key event is a call of its own that waits for the reply, which keeps
// the events in order.
Status RemoteDesktop::Conversation::send(const std::vector<std::uint32_t>& keycodes) {
    auto key = [&](std::uint32_t code, bool press) {
        return portal::call(bus.get(), remote_interface, "NotifyKeyboardKeycode",
                            g_variant_new("(o@a{sv}iu)", session.c_str(), portal::empty_options(),
                                          static_cast<gint32>(code), press ? 1u : 0u),
                            options.call_limit);
    };
    // Counts the keys that are down. If the third press of {29, 42, 47} fails, it stays at 2, and
    // the loop below releases 42 and then 29.
    std::size_t pressed = 0;
    std::string failure;
    for (; pressed < keycodes.size(); ++pressed) {
        auto sent = key(keycodes[pressed], true);
        if (!sent) {
            failure = sent.error();
            break;
        }
    }
    // Whatever went down comes up again, even after a failure.
    while (pressed > 0) {
        auto sent = key(keycodes[--pressed], false);
        // The first error is kept, since later ones tend to follow from it. A failed release still
        // lets the other keys come up.
        if (!sent && failure.empty()) failure = sent.error();
    }
    if (!failure.empty()) return failed_status(says::not_sent + failure);
    return ok_status();
}

RemoteDesktop::RemoteDesktop(RemoteDesktopOptions options)
    : conversation_(std::make_unique<Conversation>(std::move(options))) {}

RemoteDesktop::~RemoteDesktop() {
    // Closes the session while the conversation and its context still exist.
    forget();
}

// Holds the lock for the whole exchange, including the wait for the permission dialog, so chords
// from several threads do not mix and a second caller waits its turn.
Status RemoteDesktop::send_keys(const std::vector<std::uint32_t>& keycodes) {
    std::lock_guard lock(mutex_);
    Conversation& c = *conversation_;
    // Must be in place before any portal call, and popped by the same thread. There is therefore
    // no early return below; each outcome goes through result.
    g_main_context_push_thread_default(c.context);
    // Delivers a Closed signal that arrived since the last chord, so that the check of the flag
    // below is up to date.
    c.drain();
    Status result = ok_status();
    if (!c.refusal.empty()) {
        result = failed_status(c.refusal);
    } else {
        if (!c.session.empty() && c.closed->load()) c.drop();
        // Only a session kept from an earlier chord earns a second try. A failure right after a
        // fresh open is final for this chord, so the user is not asked twice in a row.
        const bool reused = !c.session.empty();
        if (!reused) result = c.open();
        if (result) result = c.send(keycodes);
        // An old session may have ended unseen: one fresh start.
        if (!result && reused) {
            c.drop();
            result = c.open();
            if (result) result = c.send(keycodes);
        }
        // Leaves nothing half open for the next chord. A refusal survives this, as drop does not
        // touch it.
        if (!result) c.drop();
    }
    g_main_context_pop_thread_default(c.context);
    return result;
}

// Clears the remembered refusal as well, so the next chord may ask the desktop again. The token
// file stays, and with it a grant the desktop still holds.
void RemoteDesktop::forget() {
    std::lock_guard lock(mutex_);
    Conversation& c = *conversation_;
    g_main_context_push_thread_default(c.context);
    c.drop();
    c.refusal.clear();
    g_main_context_pop_thread_default(c.context);
}

// The first call creates the object, and the language makes that safe when several threads arrive
// at once. Sharing one object means sharing one session and one remembered refusal.
RemoteDesktop& app_remote_desktop() {
    // Never destroyed: closing a portal session from a static destructor
    // would talk D-Bus while the process ends; the bus ends it instead.
    static RemoteDesktop* const remote = new RemoteDesktop();
    return *remote;
}

}  // namespace quedra::delivery
