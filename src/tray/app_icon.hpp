#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace quedra::tray {

// The application icon rendered at one size: size x size pixels of straight
// RGBA, 8 bits per channel, rows from the top.
struct IconImage {
    int size;
    const std::uint8_t* rgba;
};

// Made from assets/quedra-icon.svg at build time (32, 64, 128 and 256 pixels).
extern const IconImage app_icon_images[];
extern const std::size_t app_icon_image_count;

// The rendering of the given size; an empty span when there is none.
std::span<const std::uint8_t> app_icon_rgba(int size);

// Gives every window of the app the icon (the window manager picks the size).
void use_app_icon_for_windows();

}  // namespace quedra::tray
