#include "ptt/xinput_source.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <glib-unix.h>
#include <glib.h>

#include <string>

#include "sys/events.hpp"

namespace quedra::ptt {

namespace {

// X key codes are the kernel's input codes shifted by 8.
constexpr int x_keycode_offset = 8;

struct DisplayClose {
    void operator()(Display* display) const { XCloseDisplay(display); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayClose>;

}  // namespace

const char* RawKeyFilter::on_key(int x_keycode, bool press, std::uint16_t ptt_code) {
    if (x_keycode < x_keycode_offset) return nullptr;
    const auto code = static_cast<std::uint16_t>(x_keycode - x_keycode_offset);
    if (press) {
        if (code != ptt_code || held_) return nullptr;
        held_ = code;
        return "ptt-press";
    }
    // The release of the key that was pressed, even if the setting changed
    // while it was held: the take it started must end.
    if (!held_ || *held_ != code) return nullptr;
    held_.reset();
    return "ptt-release";
}

struct XInputKeySource::Connection {
    DisplayPtr display;
    int xi_opcode = 0;
    PttKeyCell* cell = nullptr;
    RawKeyFilter filter;
    guint watch = 0;

    ~Connection() {
        if (watch != 0) g_source_remove(watch);
    }

    // Reads every event the connection has, on the context's thread.
    void drain() {
        Display* d = display.get();
        while (XPending(d) > 0) {
            XEvent event;
            XNextEvent(d, &event);
            XGenericEventCookie* cookie = &event.xcookie;
            if (cookie->type != GenericEvent || cookie->extension != xi_opcode ||
                !XGetEventData(d, cookie))
                continue;
            if (cookie->evtype == XI_RawKeyPress || cookie->evtype == XI_RawKeyRelease) {
                const auto* raw = static_cast<const XIRawEvent*>(cookie->data);
                const char* name =
                    filter.on_key(raw->detail, cookie->evtype == XI_RawKeyPress, cell->get());
                if (name && cell->source() == KeySource::xinput2) sys::emit_event(name, nullptr);
            }
            XFreeEventData(d, cookie);
        }
    }
};

XInputKeySource::XInputKeySource(std::unique_ptr<Connection> connection)
    : connection_(std::move(connection)) {}

XInputKeySource::~XInputKeySource() = default;

Result<std::unique_ptr<XInputKeySource>> XInputKeySource::start(PttKeyCell& cell) {
    using R = Result<std::unique_ptr<XInputKeySource>>;
    const char* name = g_getenv("DISPLAY");
    if (!name || !*name) return R::failure("no hay pantalla X (DISPLAY vacío)");
    auto connection = std::make_unique<Connection>();
    connection->display.reset(XOpenDisplay(name));
    if (!connection->display)
        return R::failure("no se pudo abrir la pantalla X " + std::string(name));
    Display* d = connection->display.get();

    int event = 0;
    int error = 0;
    if (!XQueryExtension(d, "XInputExtension", &connection->xi_opcode, &event, &error))
        return R::failure("el servidor X no tiene la extensión XInput");
    int major = 2;
    int minor = 0;
    if (XIQueryVersion(d, &major, &minor) != Success)
        return R::failure("el servidor X no tiene XInput 2 (tiene " + std::to_string(major) + "." +
                          std::to_string(minor) + ")");

    // Raw events go only to the root window; the master keyboard's carry
    // every physical keyboard's keys.
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_RawKeyPress);
    XISetMask(bits, XI_RawKeyRelease);
    XIEventMask mask{XIAllMasterDevices, static_cast<int>(sizeof(bits)), bits};
    XISelectEvents(d, DefaultRootWindow(d), &mask, 1);
    XFlush(d);

    connection->cell = &cell;
    Connection* raw = connection.get();
    connection->watch = g_unix_fd_add(
        ConnectionNumber(d), static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
        [](gint, GIOCondition condition, gpointer data) -> gboolean {
            auto* c = static_cast<Connection*>(data);
            if (condition & (G_IO_HUP | G_IO_ERR)) {
                // The X server went away: the session is ending.
                c->watch = 0;
                return G_SOURCE_REMOVE;
            }
            c->drain();
            return G_SOURCE_CONTINUE;
        },
        raw);
    // Events read with the replies above wait in Xlib's queue, not on the
    // socket.
    raw->drain();
    return std::unique_ptr<XInputKeySource>(new XInputKeySource(std::move(connection)));
}

}  // namespace quedra::ptt
