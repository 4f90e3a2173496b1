#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace quedra::tray {

// The dictation status the tray picture shows.
enum class TrayStatus { idle, recording, transcribing };

// "recording" and "transcribing" (exact, case-sensitive); anything else,
// "Recording" and the empty text included, is idle.
TrayStatus tray_status_from(std::string_view state);

// File-name friendly name of a status: "idle", "recording", "transcribing".
std::string_view tray_status_name(TrayStatus status);

inline constexpr int tray_picture_size = 64;
inline constexpr std::size_t tray_picture_bytes = tray_picture_size * tray_picture_size * 4;

// The status's picture: 64 x 64 straight RGBA, rows from the top. The app's
// icon with a status dot in the lower-right corner: a disc spanning columns
// and rows 40-62 in #94a3b8 (idle), #ef4444 (recording) or #3b82f6
// (transcribing), inside an opaque white ring reaching 38-63. Made once,
// from the icon built into the program; valid for the life of the process.
std::span<const std::uint8_t, tray_picture_bytes> tray_picture(TrayStatus status);

}  // namespace quedra::tray
