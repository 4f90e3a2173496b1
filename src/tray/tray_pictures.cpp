/*
 * Turns a status into a finished RGBA picture by painting a coloured dot with a white ring over
 * the app's icon. A state text becomes an enum value in tray_status_from(), and tray_picture()
 * uses that value as an index into a table of three pictures. The table is filled on the first
 * call, so later calls only hand out a view of the same memory.
 */
#include "tray/tray_pictures.hpp"

#include <algorithm>
#include <array>

#include "tray/app_icon.hpp"

namespace quedra::tray {

namespace {

using Picture = std::array<std::uint8_t, tray_picture_bytes>;

struct Rgb {
    std::uint8_t r, g, b;
};

constexpr Rgb dot_colour(TrayStatus status) {
    switch (status) {
        case TrayStatus::recording:
            return {0xef, 0x44, 0x44};
        case TrayStatus::transcribing:
            return {0x3b, 0x82, 0xf6};
        case TrayStatus::idle:
            break;
    }
    return {0x94, 0xa3, 0xb8};
}

// The dot is centred on pixel (51, 51). Measured between pixel indices, the
// disc takes distances up to 11 (columns 40-62) and the ring up to 13
// (columns 38-64, cut by the picture's edge at 63).
constexpr int dot_centre = 51;
constexpr int disc_radius_sq = 11 * 11 + 11;  // 11.5² rounded down: 11 in, 12 out
constexpr int ring_radius_sq = 13 * 13 + 13;  // 13.5² rounded down

Picture make_picture(TrayStatus status) {
    Picture p{};
    auto artwork = app_icon_rgba(tray_picture_size);
    // Empty artwork leaves the zero-filled, fully transparent background, and the dot is still
    // drawn. The copy has no bound of its own, so the artwork must not exceed tray_picture_bytes.
    std::copy(artwork.begin(), artwork.end(), p.begin());  // empty only in a broken build
    const Rgb colour = dot_colour(status);
    for (int y = 0; y < tray_picture_size; ++y) {
        for (int x = 0; x < tray_picture_size; ++x) {
            int dx = x - dot_centre, dy = y - dot_centre;
            int d2 = dx * dx + dy * dy;
            // For example, (51, 62) gives 121 and takes the status colour, (60, 60) gives 162 and
            // becomes white ring, and (61, 61) gives 200, above 182, so the icon's own pixel
            // stays.
            if (d2 > ring_radius_sq) continue;
            std::uint8_t* px = &p[(y * tray_picture_size + x) * 4];
            Rgb c = d2 <= disc_radius_sq ? colour : Rgb{0xff, 0xff, 0xff};
            px[0] = c.r;
            px[1] = c.g;
            px[2] = c.b;
            px[3] = 0xff;
        }
    }
    return p;
}

}  // namespace

TrayStatus tray_status_from(std::string_view state) {
    if (state == "recording") return TrayStatus::recording;
    if (state == "transcribing") return TrayStatus::transcribing;
    return TrayStatus::idle;
}

std::string_view tray_status_name(TrayStatus status) {
    switch (status) {
        case TrayStatus::recording:
            return "recording";
        case TrayStatus::transcribing:
            return "transcribing";
        case TrayStatus::idle:
            break;
    }
    return "idle";
}

std::span<const std::uint8_t, tray_picture_bytes> tray_picture(TrayStatus status) {
    // The order must follow the enum's values (idle 0, recording 1, transcribing 2), because the
    // status itself is the index.
    static const std::array<Picture, 3> pictures = {make_picture(TrayStatus::idle),
                                                    make_picture(TrayStatus::recording),
                                                    make_picture(TrayStatus::transcribing)};
    return pictures[static_cast<std::size_t>(status)];
}

}  // namespace quedra::tray
