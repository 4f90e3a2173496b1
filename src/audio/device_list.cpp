/*
 * Runs arecord and turns its printed list into devices. list_capture_devices hands the output to
 * parse_capture_list, which builds one device at a time and stores it only when the next name line
 * or the end of the text completes it. The filter runs at that point, so it judges the whole
 * joined description.
 */
#include "audio/device_list.hpp"

#include <chrono>
#include <optional>

#include "sys/process.hpp"
#include "sys/text.hpp"

namespace quedra::audio {

namespace {

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

// Bytes are read as unsigned so that those of accented letters (0x80 and up) pass; as negative
// values they would fall below 0x20.
bool is_printable(std::string_view text) {
    if (!sys::is_valid_utf8(text)) return false;
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7f) return false;
    }
    return true;
}

bool is_listed(const CaptureDevice& device) {
    return !device.name.empty() && device.name != "default" && device.name != "null" &&
           is_printable(device.name) && is_printable(device.description);
}

}  // namespace

std::vector<CaptureDevice> parse_capture_list(std::string_view text) {
    std::vector<CaptureDevice> devices;
    std::optional<CaptureDevice> current;
    auto finish = [&] {
        if (current && is_listed(*current)) devices.push_back(std::move(*current));
        // A moved-from optional still holds a value, so it must be cleared explicitly.
        current.reset();
    };
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // A last line without a newline is still parsed; the emptied text then ends the loop.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty()) continue;
        if (!is_blank(line.front())) {
            finish();
            current = CaptureDevice{std::string(sys::trim(line)), {}};
            continue;
        }
        const std::string_view part = sys::trim(line);
        // Indented text before the first name belongs to no device and is dropped.
        if (!current || part.empty()) continue;
        if (!current->description.empty()) current->description += " · ";
        // "hw:0", "  Card", "  Mic" gives the name "hw:0" and the description "Card · Mic".
        current->description += part;
    }
    // No name line follows the last device, so it is stored here.
    finish();
    return devices;
}

Result<std::vector<CaptureDevice>> list_capture_devices() {
    using R = Result<std::vector<CaptureDevice>>;
    sys::RunOptions options;
    options.spawn.input = sys::Input::empty;
    options.spawn.output = sys::Output::capture;
    options.spawn.error = sys::Output::capture;
    // Listing asks every sound server once; one that hangs must not hold the page.
    options.limit = std::chrono::seconds(5);
    auto ran = sys::run({"arecord", "-L"}, options);
    if (!ran) return R::failure("no se pudo lanzar arecord: " + ran.error());
    if (!ran->status.success()) {
        return R::failure("arecord -L fallo (exit=" + sys::exit_text(ran->status) +
                          "): " + std::string(sys::trim(ran->error_text())));
    }
    return parse_capture_list(ran->output);
}

}  // namespace quedra::audio
