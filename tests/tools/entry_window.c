/* A window with one text entry that has the keyboard focus, for tests that
 * paste or type into a real application on the test desktop.
 *
 *   quedra-test-entry-window [WM-CLASS]
 *
 * WM-CLASS (default "Quedra-test-entry") is the window's class, as window
 * managers and `xdotool getwindowclassname` see it; a terminal's class makes
 * the window look like a terminal to whoever chooses a paste chord.
 *
 * Standard output, one line each, flushed at once:
 *   "ready"            once the window is mapped and has the keyboard focus
 *   "key: CHORD"       for every key press the entry receives, CHORD being
 *                      the held modifiers and the key, e.g. "ctrl+shift+v"
 *   the entry's text   on SIGUSR1, and once more when it ends (SIGTERM,
 *                      SIGINT, or the window closed)
 *
 * Xvfb runs no window manager, so nothing gives a new window the focus: the
 * window takes it itself (gtk_window_present falls back to XSetInputFocus
 * when no window manager answers) and says "ready" only once it has it. */
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <stdio.h>

static GtkWidget* entry;
static gboolean said_ready;

static void print_text(void) {
    printf("%s\n", gtk_entry_get_text(GTK_ENTRY(entry)));
    fflush(stdout);
}

static gboolean on_usr1(gpointer data) {
    (void)data;
    print_text();
    return G_SOURCE_CONTINUE;
}

static gboolean on_end(gpointer data) {
    (void)data;
    gtk_main_quit();
    return G_SOURCE_REMOVE;
}

static void say_ready_when_focused(GtkWindow* window) {
    if (said_ready || !gtk_widget_get_mapped(GTK_WIDGET(window)) ||
        !gtk_window_has_toplevel_focus(window) || !gtk_widget_has_focus(entry)) {
        return;
    }
    said_ready = TRUE;
    printf("ready\n");
    fflush(stdout);
}

static void on_focus_change(GObject* window, GParamSpec* spec, gpointer data) {
    (void)spec;
    (void)data;
    say_ready_when_focused(GTK_WINDOW(window));
}

static gboolean on_map(GtkWidget* window, GdkEvent* event, gpointer data) {
    (void)event;
    (void)data;
    /* No window manager hands out the focus: take it. */
    gtk_window_present(GTK_WINDOW(window));
    gtk_widget_grab_focus(entry);
    say_ready_when_focused(GTK_WINDOW(window));
    return FALSE;
}

static gboolean on_key(GtkWidget* widget, GdkEventKey* event, gpointer data) {
    (void)widget;
    (void)data;
    if (event->is_modifier) return FALSE;
    GString* chord = g_string_new("");
    if (event->state & GDK_CONTROL_MASK) g_string_append(chord, "ctrl+");
    if (event->state & GDK_SHIFT_MASK) g_string_append(chord, "shift+");
    if (event->state & GDK_MOD1_MASK) g_string_append(chord, "alt+");
    /* The key without Shift's effect, so that Ctrl+Shift+V reads "v". */
    guint key = gdk_keyval_to_lower(event->keyval);
    const char* name = gdk_keyval_name(key);
    g_string_append(chord, name ? name : "?");
    gchar* lower = g_ascii_strdown(chord->str, -1);
    printf("key: %s\n", lower);
    fflush(stdout);
    g_free(lower);
    g_string_free(chord, TRUE);
    return FALSE; /* the entry still handles the key */
}

int main(int argc, char** argv) {
    const char* wm_class = argc > 1 ? argv[1] : "Quedra-test-entry";
    gtk_init(&argc, &argv);
    gdk_set_program_class(wm_class);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "quedra test entry");
    gtk_window_set_default_size(GTK_WINDOW(window), 400, 60);
    entry = gtk_entry_new();
    gtk_container_add(GTK_CONTAINER(window), entry);

    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
    g_signal_connect(window, "map-event", G_CALLBACK(on_map), NULL);
    g_signal_connect(window, "notify::has-toplevel-focus", G_CALLBACK(on_focus_change), NULL);
    g_signal_connect(window, "notify::is-active", G_CALLBACK(on_focus_change), NULL);
    g_signal_connect(entry, "key-press-event", G_CALLBACK(on_key), NULL);
    g_signal_connect_swapped(entry, "notify::has-focus", G_CALLBACK(say_ready_when_focused),
                             window);
    g_unix_signal_add(SIGUSR1, on_usr1, NULL);
    g_unix_signal_add(SIGTERM, on_end, NULL);
    g_unix_signal_add(SIGINT, on_end, NULL);

    gtk_widget_show_all(window);
    gtk_main();
    print_text();
    return 0;
}
