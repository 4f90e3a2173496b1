#pragma once

// Push-to-talk from the desktop's global shortcut (the GlobalShortcuts
// portal, Wayland sessions): the app asks the desktop for one shortcut,
// `dictate`, the desktop lets the user confirm or choose its key, and then
// tells the app when it is pressed and released, whatever window has the
// focus. No special rights are needed.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ptt/ptt_key_cell.hpp"
#include "sys/result.hpp"

namespace quedra::ptt {

// The shortcut's id in our session.
inline constexpr const char* portal_shortcut_id = "dictate";

// Where the conversation with the portal stands.
enum class PortalPhase {
    binding,  // asking, or the desktop's dialog is open
    bound,    // the desktop reports the shortcut's presses
    failed,   // no shortcut; `failure` says why
};

// "binding", "bound" or "failed", as the page and the system check see it.
const char* portal_phase_name(PortalPhase phase);

struct PortalStatus {
    PortalPhase phase = PortalPhase::binding;
    std::string trigger;         // the desktop's words for the key, e.g. "Ctrl derecho"
    std::string failure;         // why there is no shortcut, in Spanish
    bool can_configure = false;  // the portal (version >= 2) can show its settings
};

struct PortalOptions {
    std::string app_id;             // registered with the host portal first, when it offers that
    std::string description;        // shown by the desktop next to the shortcut
    std::string preferred_trigger;  // an XKB keysym name, e.g. "Control_R"
    // How long the bind waits for propose_trigger (the app learns its key
    // from the page shortly after start) before proposing preferred_trigger.
    std::chrono::milliseconds trigger_wait{0};
    // Called on the window thread after each change the portal brought: the
    // shortcut bound or failed, its trigger changed.
    std::function<void()> on_change;
    std::chrono::milliseconds call_limit{std::chrono::seconds(5)};
    std::chrono::milliseconds session_limit{std::chrono::seconds(30)};
    // The desktop shows a dialog: the user needs time.
    std::chrono::milliseconds bind_limit{std::chrono::minutes(5)};
};

// What the portal's signals mean for push-to-talk: Activated of our
// session's shortcut is "ptt-press" once, however often it comes while held;
// Deactivated is "ptt-release" when it was pressed.
class ShortcutFilter {
  public:
    const char* on_signal(bool activated);

  private:
    bool held_ = false;
};

// The shortcut's description in the first language of `languages` (as
// g_get_language_names gives them, "es_ES.UTF-8", "fr", ...) that the app
// speaks: es, ca, en, fr, it or de; Spanish otherwise.
std::string shortcut_description(const std::vector<std::string>& languages);

// The conversation runs on a thread of its own with its own main context
// and bus connection; presses and releases reach the window thread (GLib's
// default main context) and are emitted there while the cell's source is
// `portal`. Stopping (the destructor) closes the session and never waits
// for the portal longer than a call's limit.
class PortalKeySource {
  public:
    static std::unique_ptr<PortalKeySource> start(PttKeyCell& cell, PortalOptions options);
    ~PortalKeySource();
    PortalKeySource(const PortalKeySource&) = delete;
    PortalKeySource& operator=(const PortalKeySource&) = delete;

    PortalStatus status() const;

    // The key to propose, as an XKB keysym name, when the bind has not been
    // asked yet; later the user changes the shortcut in the desktop's
    // settings (configure). Any thread.
    void propose_trigger(std::string trigger);

    // Asks the desktop to show the shortcut's settings. Any thread; fails
    // with why when the shortcut is not bound or the portal cannot.
    Status configure();

    struct Shared;

  private:
    PortalKeySource() = default;
    std::shared_ptr<Shared> shared_;
    std::thread thread_;
};

}  // namespace quedra::ptt
