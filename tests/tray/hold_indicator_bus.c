// Loaded into the app with LD_PRELOAD by tray_dbus_test.py. It makes the
// indicator library's start-up race happen every time: the library watches
// the tray watcher's name and asks for its own bus connection at once, and
// on a busy machine the name can be found first. Here the library's first
// request for its connection is held until its name-appeared handler has
// run. Calls from other libraries, and the library's later ones, go to GIO
// unchanged.
#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif

#include <dlfcn.h>
#include <gio/gio.h>
#include <string.h>

typedef void (*BusGet)(GBusType, GCancellable*, GAsyncReadyCallback, gpointer);
typedef guint (*BusWatchName)(GBusType, const gchar*, GBusNameWatcherFlags,
                              GBusNameAppearedCallback, GBusNameVanishedCallback, gpointer,
                              GDestroyNotify);

static gboolean from_indicator_library(gpointer function) {
    Dl_info info;
    return function && dladdr(function, &info) && info.dli_fname &&
           strstr(info.dli_fname, "appindicator") != NULL;
}

static BusGet real_bus_get(void) {
    return (BusGet)dlsym(RTLD_NEXT, "g_bus_get");
}

static gboolean hold_done = FALSE;  // the first request was held and sent
static gboolean holding = FALSE;
static GBusType held_type;
static GCancellable* held_cancellable;
static GAsyncReadyCallback held_callback;
static gpointer held_data;
static GBusNameAppearedCallback library_appeared;

void g_bus_get(GBusType type, GCancellable* cancellable, GAsyncReadyCallback callback,
               gpointer data) {
    if (!hold_done && !holding && from_indicator_library((gpointer)callback)) {
        holding = TRUE;
        held_type = type;
        held_cancellable = cancellable;
        held_callback = callback;
        held_data = data;
        return;
    }
    real_bus_get()(type, cancellable, callback, data);
}

static void appeared_then_release(GDBusConnection* bus, const gchar* name, const gchar* owner,
                                  gpointer data) {
    library_appeared(bus, name, owner, data);
    if (holding) {
        holding = FALSE;
        hold_done = TRUE;
        real_bus_get()(held_type, held_cancellable, held_callback, held_data);
    }
}

guint g_bus_watch_name(GBusType type, const gchar* name, GBusNameWatcherFlags flags,
                       GBusNameAppearedCallback appeared, GBusNameVanishedCallback vanished,
                       gpointer data, GDestroyNotify free_data) {
    BusWatchName real = (BusWatchName)dlsym(RTLD_NEXT, "g_bus_watch_name");
    if (!hold_done && !library_appeared && from_indicator_library((gpointer)appeared)) {
        library_appeared = appeared;
        appeared = appeared_then_release;
    }
    return real(type, name, flags, appeared, vanished, data, free_data);
}
