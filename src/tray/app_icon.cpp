#include "tray/app_icon.hpp"

#include <gtk/gtk.h>

namespace quedra::tray {

std::span<const std::uint8_t> app_icon_rgba(int size) {
    for (std::size_t i = 0; i < app_icon_image_count; ++i) {
        const IconImage& image = app_icon_images[i];
        if (image.size == size) return {image.rgba, std::size_t(size) * size * 4};
    }
    return {};
}

void use_app_icon_for_windows() {
    GList* list = nullptr;
    for (std::size_t i = 0; i < app_icon_image_count; ++i) {
        const IconImage& image = app_icon_images[i];
        // The pixels are static: the pixbuf only borrows them.
        GdkPixbuf* pixbuf =
            gdk_pixbuf_new_from_data(image.rgba, GDK_COLORSPACE_RGB, TRUE, 8, image.size,
                                     image.size, image.size * 4, nullptr, nullptr);
        list = g_list_append(list, pixbuf);
    }
    // Also applied to windows that already exist.
    gtk_window_set_default_icon_list(list);
    g_list_free_full(list, g_object_unref);
}

}  // namespace quedra::tray
