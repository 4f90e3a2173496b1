#include "delivery/desktop_clipboard.hpp"

#include <gtk/gtk.h>

#include "sys/main_thread.hpp"

namespace quedra::delivery {

namespace {

GtkClipboard* desktop_clipboard() {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr) return nullptr;
    return gtk_clipboard_get_for_display(display, GDK_SELECTION_CLIPBOARD);
}

const char* const no_display = "no hay pantalla para el portapapeles";

}  // namespace

Status clipboard_write_text(const std::string& text) {
    return sys::run_on_main_sync<Status>([&]() -> Status {
        GtkClipboard* clipboard = desktop_clipboard();
        if (clipboard == nullptr) return failed_status(no_display);
        gtk_clipboard_set_text(clipboard, text.data(), static_cast<gint>(text.size()));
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

}  // namespace quedra::delivery
