/* A window with one focused text entry, for tests that deliver text into a
 * real application on the test desktop. Xvfb runs no window manager, so the
 * window takes the input focus itself once it is mapped.
 *
 *   quedra-test-entry-window [--ctrl-shift-v] [--slow-paste[=MS]] [--report-keys] [WM-CLASS]
 *
 * A GTK 3 entry pastes on Ctrl+V (and Shift+Insert) but not on Ctrl+Shift+V;
 * with --ctrl-shift-v it also pastes on Ctrl+Shift+V, as terminals do. With
 * --slow-paste it asks for the clipboard only 300 ms (or MS) after each paste
 * key, as a busy application does, so whoever offers the text sees the read
 * come late. With --report-keys it prints "key: CHORD" for every key press
 * the entry receives, CHORD being the held modifiers and the key in lower case
 * ("ctrl+shift+v", "shift+insert"), so a test can tell which chord came.
 * Prints "ready" once the window is mapped and its entry has the keyboard
 * focus; prints the entry's text as one line on SIGUSR1 and once more when it
 * ends (SIGTERM, SIGINT or the window closed). */
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>

typedef struct {
    GtkWidget* window;
    GtkWidget* entry;
    gchar* text; /* the entry's text, kept for the exit after the window is gone */
    gboolean ready;
    gboolean ctrl_shift_v;
    guint slow_paste_ms; /* 0: the entry reads the clipboard at once */
} EntryWindow;

#define SLOW_PASTE_MS 300

static void print_text(EntryWindow* w) {
    printf("%s\n", w->text);
    fflush(stdout);
}

static void on_changed(GtkEditable* editable, gpointer data) {
    EntryWindow* w = data;
    g_free(w->text);
    w->text = g_strdup(gtk_entry_get_text(GTK_ENTRY(editable)));
}

static void maybe_ready(EntryWindow* w) {
    if (w->ready || !gtk_widget_get_mapped(w->window) ||
        !gtk_window_has_toplevel_focus(GTK_WINDOW(w->window)) || !gtk_widget_has_focus(w->entry))
        return;
    w->ready = TRUE;
    printf("ready\n");
    fflush(stdout);
}

static gboolean on_map(GtkWidget* widget, GdkEvent* event, gpointer data) {
    (void)event;
    gdk_window_focus(gtk_widget_get_window(widget), GDK_CURRENT_TIME);
    maybe_ready(data);
    return FALSE;
}

static void on_focus_changed(GObject* object, GParamSpec* pspec, gpointer data) {
    (void)object;
    (void)pspec;
    maybe_ready(data);
}

static gboolean paste_now(gpointer entry) {
    g_signal_emit_by_name(entry, "paste-clipboard");
    return G_SOURCE_REMOVE;
}

/* The entry's own paste keys, and Ctrl+Shift+V when asked for. */
static gboolean is_paste_key(const EntryWindow* w, const GdkEventKey* event) {
    const GdkModifierType mods = event->state & gtk_accelerator_get_default_mod_mask();
    const gboolean v = event->keyval == GDK_KEY_V || event->keyval == GDK_KEY_v;
    const gboolean insert = event->keyval == GDK_KEY_Insert || event->keyval == GDK_KEY_KP_Insert;
    return (mods == GDK_CONTROL_MASK && v) ||
           (w->ctrl_shift_v && mods == (GDK_CONTROL_MASK | GDK_SHIFT_MASK) && v) ||
           (mods == GDK_SHIFT_MASK && insert);
}

static gboolean on_key(GtkWidget* entry, GdkEventKey* event, gpointer data) {
    const EntryWindow* w = data;
    if (!is_paste_key(w, event)) return FALSE;
    if (w->slow_paste_ms > 0) {
        g_timeout_add(w->slow_paste_ms, paste_now, entry);
        return TRUE;
    }
    if ((event->state & GDK_SHIFT_MASK) &&
        (event->keyval == GDK_KEY_V || event->keyval == GDK_KEY_v)) {
        paste_now(entry);
        return TRUE;
    }
    return FALSE; /* the entry's own binding pastes */
}

static gboolean on_key_report(GtkWidget* entry, GdkEventKey* event, gpointer data) {
    (void)entry;
    (void)data;
    if (event->is_modifier) return FALSE;
    GString* chord = g_string_new("");
    if (event->state & GDK_CONTROL_MASK) g_string_append(chord, "ctrl+");
    if (event->state & GDK_SHIFT_MASK) g_string_append(chord, "shift+");
    if (event->state & GDK_MOD1_MASK) g_string_append(chord, "alt+");
    /* The key without Shift's effect, so that Ctrl+Shift+V reads "v". */
    const char* name = gdk_keyval_name(gdk_keyval_to_lower(event->keyval));
    g_string_append(chord, name ? name : "?");
    gchar* lower = g_ascii_strdown(chord->str, -1);
    printf("key: %s\n", lower);
    fflush(stdout);
    g_free(lower);
    g_string_free(chord, TRUE);
    return FALSE; /* the entry still handles the key */
}

static gboolean on_usr1(gpointer data) {
    print_text(data);
    return G_SOURCE_CONTINUE;
}

static gboolean on_quit_signal(gpointer data) {
    (void)data;
    gtk_main_quit();
    return G_SOURCE_CONTINUE;
}

int main(int argc, char** argv) {
    gboolean ctrl_shift_v = FALSE;
    guint slow_paste_ms = 0;
    gboolean report_keys = FALSE;
    int arg = 1;
    for (; arg < argc; ++arg) {
        if (strcmp(argv[arg], "--ctrl-shift-v") == 0) {
            ctrl_shift_v = TRUE;
        } else if (strcmp(argv[arg], "--slow-paste") == 0) {
            slow_paste_ms = SLOW_PASTE_MS;
        } else if (g_str_has_prefix(argv[arg], "--slow-paste=")) {
            const char* ms = argv[arg] + strlen("--slow-paste=");
            guint64 value = 0;
            if (!g_ascii_string_to_unsigned(ms, 10, 1, G_MAXUINT, &value, NULL)) {
                fprintf(stderr, "--slow-paste takes milliseconds (1 or more), not \"%s\"\n", ms);
                return 2;
            }
            slow_paste_ms = (guint)value;
        } else if (strcmp(argv[arg], "--report-keys") == 0) {
            report_keys = TRUE;
        } else {
            break;
        }
    }
    if (argc - arg > 1 || (arg < argc && argv[arg][0] == '-')) {
        fprintf(stderr,
                "usage: %s [--ctrl-shift-v] [--slow-paste[=MS]] [--report-keys] [WM-CLASS]\n",
                argv[0]);
        return 2;
    }
    if (arg < argc) {
        g_set_prgname(argv[arg]);
        gdk_set_program_class(argv[arg]);
    }
    argc = 1;
    if (!gtk_init_check(&argc, &argv)) {
        fprintf(stderr, "cannot open display\n");
        return 1;
    }
    EntryWindow w = {0};
    w.text = g_strdup("");
    w.ctrl_shift_v = ctrl_shift_v;
    w.slow_paste_ms = slow_paste_ms;
    w.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(w.window), "quedra-test-entry-window");
    gtk_window_set_default_size(GTK_WINDOW(w.window), 400, 60);
    w.entry = gtk_entry_new();
    gtk_container_add(GTK_CONTAINER(w.window), w.entry);
    g_signal_connect(w.window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
    g_signal_connect(w.window, "map-event", G_CALLBACK(on_map), &w);
    g_signal_connect(w.window, "notify::has-toplevel-focus", G_CALLBACK(on_focus_changed), &w);
    g_signal_connect(w.entry, "changed", G_CALLBACK(on_changed), &w);
    /* Reported first, so a chord the entry then handles is still reported. */
    if (report_keys) {
        g_signal_connect(w.entry, "key-press-event", G_CALLBACK(on_key_report), NULL);
    }
    if (ctrl_shift_v || slow_paste_ms > 0) {
        g_signal_connect(w.entry, "key-press-event", G_CALLBACK(on_key), &w);
    }
    g_signal_connect(w.entry, "notify::has-focus", G_CALLBACK(on_focus_changed), &w);
    g_unix_signal_add(SIGUSR1, on_usr1, &w);
    g_unix_signal_add(SIGTERM, on_quit_signal, NULL);
    g_unix_signal_add(SIGINT, on_quit_signal, NULL);
    gtk_widget_show_all(w.window);
    gtk_widget_grab_focus(w.entry);
    gtk_main();
    print_text(&w);
    g_free(w.text);
    return 0;
}
