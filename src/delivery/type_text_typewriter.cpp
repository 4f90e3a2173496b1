#include "delivery/type_text_typewriter.hpp"

#include <chrono>
#include <thread>
#include <vector>

#include "delivery/clipboard_restore.hpp"
#include "delivery/injector.hpp"

namespace quedra::delivery {

namespace {

// The text's code points, each as its own UTF-8 bytes. The text comes from
// JSON, so it is valid UTF-8.
std::vector<std::string> code_points(const std::string& text) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        std::size_t n = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        n = std::min(n, text.size() - i);
        out.push_back(text.substr(i, n));
        i += n;
    }
    return out;
}

}  // namespace

Result<std::string> type_text_typewriter(const std::string& text,
                                         std::optional<std::uint32_t> delay_ms,
                                         bool keep_in_clipboard, const ShellClipboard& shell,
                                         PasteChord chord) {
    using Clock = std::chrono::steady_clock;
    const std::vector<std::string> chars = code_points(text);
    if (chars.empty()) return std::string("typewriter:noop_empty");
    const std::chrono::milliseconds period(delay_ms.value_or(70));
    const std::vector<std::string> paste = ydotool_chord(resolve_chord(chord, is_wayland()));
    const ClipboardSnapshot before = keep_in_clipboard ? std::nullopt : take_clipboard_snapshot();

    for (std::size_t index = 0; index < chars.size(); ++index) {
        const auto started = Clock::now();
        auto written = write_clipboard_no_portal(chars[index], shell);
        if (!written) {
            return Result<std::string>::failure("clipboard char " + std::to_string(index) + ": " +
                                                written.error());
        }
        if (!run_injector(paste, InjectorStdio::inherited)) {
            // The page falls back to a paste, which must find the user's own
            // text on the clipboard, not this character.
            if (!keep_in_clipboard) give_back_clipboard(before, shell);
            return Result<std::string>::failure("typewriter char " + std::to_string(index) + " ('" +
                                                chars[index] + "'): ydotool falló");
        }
        // The period counts from the start of the character, so the clipboard
        // write and the injector run are part of it.
        std::this_thread::sleep_until(started + period);
    }

    if (keep_in_clipboard) {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        (void)write_clipboard_no_portal(text, shell);
    } else {
        give_back_clipboard(before, shell);
    }
    return std::string("typewriter:char_clipboard");
}

}  // namespace quedra::delivery
