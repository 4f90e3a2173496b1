#include "delivery/desktop_clipboard.hpp"

#include <gtk/gtk.h>

#include <condition_variable>
#include <mutex>

#include "sys/main_thread.hpp"

namespace quedra::delivery {

namespace {

GtkClipboard* desktop_clipboard() {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr) return nullptr;
    return gtk_clipboard_get_for_display(display, GDK_SELECTION_CLIPBOARD);
}

const char* const no_display = "no hay pantalla para el portapapeles";

// How many times programs have been handed our text; written on the window
// thread, waited for on workers.
struct ReadCount {
    std::mutex lock;
    std::condition_variable changed;
    std::uint64_t reads = 0;
};

ReadCount& read_count() {
    static ReadCount count;
    return count;
}

// GTK asks for the text on the window thread whenever a program converts the
// selection to one of the text types; TARGETS it answers itself.
void hand_over_text(GtkClipboard*, GtkSelectionData* selection, guint, gpointer data) {
    const auto* text = static_cast<const std::string*>(data);
    gtk_selection_data_set_text(selection, text->data(), static_cast<gint>(text->size()));
    ReadCount& count = read_count();
    {
        std::lock_guard<std::mutex> hold(count.lock);
        ++count.reads;
    }
    count.changed.notify_all();
}

// The selection changed hands (a later write, or another program took it).
void forget_text(GtkClipboard*, gpointer data) {
    delete static_cast<std::string*>(data);
}

}  // namespace

Status clipboard_write_text(const std::string& text) {
    return sys::run_on_main_sync<Status>([&]() -> Status {
        GtkClipboard* clipboard = desktop_clipboard();
        if (clipboard == nullptr) return failed_status(no_display);
        GtkTargetList* list = gtk_target_list_new(nullptr, 0);
        gtk_target_list_add_text_targets(list, 0);
        gint n_targets = 0;
        GtkTargetEntry* targets = gtk_target_table_new_from_list(list, &n_targets);
        gtk_target_list_unref(list);
        // GTK keeps the copy until the selection changes hands and then frees
        // it with forget_text; when the selection cannot be taken GTK drops
        // it unfreed. (GTK also frees it itself when the previous owner's
        // clear callback sets the clipboard again, which forget_text never
        // does.)
        auto* owned = new std::string(text);
        const gboolean taken = gtk_clipboard_set_with_data(
            clipboard, targets, static_cast<guint>(n_targets), hand_over_text, forget_text, owned);
        gtk_target_table_free(targets, n_targets);
        if (!taken) {
            delete owned;
            return failed_status("no se pudo tomar el portapapeles");
        }
        // As gtk_clipboard_set_text: a clipboard manager may keep every type
        // once the app quits.
        gtk_clipboard_set_can_store(clipboard, nullptr, 0);
        return ok_status();
    });
}

Result<std::string> clipboard_read_text() {
    return sys::run_on_main_sync<Result<std::string>>([]() -> Result<std::string> {
        GtkClipboard* clipboard = desktop_clipboard();
        if (clipboard == nullptr) return Result<std::string>::failure(no_display);
        gchar* text = gtk_clipboard_wait_for_text(clipboard);
        std::string out = text != nullptr ? text : "";
        g_free(text);
        return out;
    });
}

std::uint64_t clipboard_read_count() {
    ReadCount& count = read_count();
    std::lock_guard<std::mutex> hold(count.lock);
    return count.reads;
}

bool wait_for_clipboard_read(std::uint64_t seen, std::chrono::milliseconds limit) {
    ReadCount& count = read_count();
    std::unique_lock<std::mutex> hold(count.lock);
    return count.changed.wait_for(hold, limit, [&] { return count.reads > seen; });
}

ShellClipboardReads clipboard_reads() {
    return {clipboard_read_count, wait_for_clipboard_read};
}

}  // namespace quedra::delivery
