#include "delivery/paste_at_cursor.hpp"

#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "delivery/clipboard_restore.hpp"
#include "delivery/injector.hpp"

namespace quedra::delivery {

Result<std::string> paste_at_cursor(const std::string& text, bool keep_in_clipboard,
                                    const ShellClipboard& shell, const ShellClipboardReads& reads,
                                    PasteChord chord, std::vector<Injector> injectors) {
    using namespace std::chrono_literals;
    const ClipboardSnapshot before = keep_in_clipboard ? std::nullopt : take_clipboard_snapshot();
    auto written = write_clipboard_no_portal(text, shell);
    if (!written) return Result<std::string>::failure(written.error());
    // The text is offered once the write returns: GTK takes the X selection
    // with a round trip to the server, and the Wayland write waits until the
    // compositor offers it.

    const bool wayland = is_wayland();
    const PasteChord keys = resolve_chord(chord, wayland);
    if (injectors.empty()) injectors = session_injectors(wayland);
    for (Injector injector : injectors) {
        // Counted per attempt: a failed injector that read the clipboard is
        // not the target reading it.
        const std::uint64_t reads_before = reads.count();
        if (!send_chord(injector, keys, InjectorStdio::quiet)) continue;
        // The injector only sends the keys; the application then asks the
        // clipboard's owner for the text, and give_back_clipboard waits for
        // that before the user's own clipboard comes back.
        if (!keep_in_clipboard) give_back_clipboard(before, shell, ChordSent{reads, reads_before});
        return std::string("paste:") + injector_name(injector) + "_" + chord_name(keys);
    }
    // Nothing was pasted: the clipboard is where the user finds the text.
    return std::string("paste:fallback_no_inject_wayland=") + (wayland ? "true" : "false");
}

}  // namespace quedra::delivery
