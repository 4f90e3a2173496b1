#include "delivery/type_text_typewriter.hpp"

#include <algorithm>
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

std::string where(std::size_t index, const std::string& character) {
    return " char " + std::to_string(index) + " ('" + character + "')";
}

static_assert(clipboard_read_limit % std::chrono::seconds(1) == std::chrono::milliseconds(0),
              "the failure text gives the limit in whole seconds");

// Nothing read the character at `index`: the application may not paste at
// all, so the user gets the whole text on the clipboard instead. What was
// typed before it stays typed.
Result<std::string> leave_text_on_clipboard(const std::string& text, std::size_t index,
                                            const std::string& character,
                                            const ShellClipboard& shell) {
    auto written = write_clipboard_no_portal(text, shell);
    if (!written) {
        return Result<std::string>::failure("clipboard char " + std::to_string(index) + ": " +
                                            written.error());
    }
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(clipboard_read_limit);
    return Result<std::string>::failure(
        std::string(typewriter_fallback_code) + where(index, character) +
        ": la ventana no leyó el portapapeles en " + std::to_string(seconds.count()) +
        " s; el texto entero quedó en el portapapeles");
}

}  // namespace

Result<std::string> type_text_typewriter(const std::string& text,
                                         std::optional<std::uint32_t> delay_ms,
                                         bool keep_in_clipboard, const ShellClipboard& shell,
                                         const ShellClipboardReads& reads, PasteChord chord,
                                         std::vector<Injector> injectors) {
    using Clock = std::chrono::steady_clock;
    const std::vector<std::string> chars = code_points(text);
    if (chars.empty()) return std::string("typewriter:noop_empty");
    const std::chrono::milliseconds period(delay_ms.value_or(70));
    const PasteChord keys = resolve_chord(chord, is_wayland());
    if (injectors.empty()) injectors = session_injectors(is_wayland());
    const ClipboardSnapshot before = keep_in_clipboard ? std::nullopt : take_clipboard_snapshot();
    // Under Wayland the write itself waited for the selection (wl-copy), or
    // went to GTK's own Wayland clipboard, which the typewriter does not
    // watch.
    const bool await_read = !is_wayland();

    for (std::size_t index = 0; index < chars.size(); ++index) {
        const auto started = Clock::now();
        auto written = write_clipboard_no_portal(chars[index], shell);
        if (!written) {
            return Result<std::string>::failure("clipboard char " + std::to_string(index) + ": " +
                                                written.error());
        }
        // Reads are counted from after the write, so a clipboard manager that
        // takes each new selection as soon as it appears is left out when it
        // reads before the chord. One that reads later is taken for the
        // application, and that character is then paced by the period alone.
        const std::uint64_t seen = await_read ? reads.count() : 0;
        // The first character finds the injector that works; the others go
        // through that one.
        const auto works = std::find_if(injectors.begin(), injectors.end(), [&](Injector i) {
            return send_chord(i, keys, InjectorStdio::inherited);
        });
        if (works == injectors.end()) {
            // The page falls back to a paste, which must find the user's own
            // text on the clipboard, not this character. No chord went out,
            // so no read is waited for.
            if (!keep_in_clipboard) give_back_clipboard(before, shell);
            std::string names;
            for (Injector i : injectors)
                names += (names.empty() ? "" : ", ") + std::string(injector_name(i));
            return Result<std::string>::failure(
                "typewriter" + where(index, chars[index]) + ": " +
                (injectors.size() == 1 ? names + " falló" : "fallaron " + names));
        }
        injectors = {*works};
        if (await_read && !reads.wait_past(seen, clipboard_read_limit)) {
            return leave_text_on_clipboard(text, index, chars[index], shell);
        }
        // The period counts from the start of the character, so the clipboard
        // write and the injector run are part of it.
        std::this_thread::sleep_until(started + period);
    }

    if (keep_in_clipboard) {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        (void)write_clipboard_no_portal(text, shell);
    } else {
        // Under X11 the last character's read was already waited for.
        give_back_clipboard(before, shell);
    }
    return std::string("typewriter:char_clipboard");
}

}  // namespace quedra::delivery
