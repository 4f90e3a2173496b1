#pragma once

// Key presses through the desktop's RemoteDesktop portal, the way GNOME and
// KDE let an application send keys under Wayland: a session with a keyboard,
// granted once in the desktop's permission dialog. The grant is remembered
// as a restore token (a permission: never logged or shown), kept in a file
// only the user can read, and offered at the next start so the desktop does
// not ask again.
//
// A chord waits while the dialog is open (up to start_limit: the user is
// answering it); every other call has a limit of its own, so no delivery
// hangs. A refusal in the dialog is remembered until the application
// restarts (or forget() is called): later chords fail at once instead of
// asking again at every paste. The session stays open between chords; when
// the desktop closes it or a key cannot be sent, the next chord starts a
// new one, once.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "delivery/paste_chord.hpp"
#include "sys/result.hpp"

namespace quedra::delivery {

struct RemoteDesktopOptions {
    std::string app_id;                // empty: the application's
    std::filesystem::path token_file;  // empty: remote_desktop_token_file()
    std::chrono::milliseconds call_limit{5000};
    std::chrono::milliseconds session_limit{30000};
    std::chrono::milliseconds start_limit{120000};  // the permission dialog
};

// Where the restore token is kept: <data home>/<app id>/remote-desktop-token;
// empty when there is no data home.
std::filesystem::path remote_desktop_token_file();

// Linux input key codes of a (resolved) chord, pressed in this order and
// released in reverse: 29 left Ctrl, 42 left Shift, 47 V, 110 Insert.
std::vector<std::uint32_t> chord_keycodes(PasteChord chord);

// Whether the desktop's portal offers RemoteDesktop with a keyboard (its
// AvailableDeviceTypes property), asked on a connection of its own within
// `limit`; false when no portal answers.
bool remote_desktop_offered(std::chrono::milliseconds limit);

class RemoteDesktop {
  public:
    explicit RemoteDesktop(RemoteDesktopOptions options = {});
    ~RemoteDesktop();
    RemoteDesktop(const RemoteDesktop&) = delete;
    RemoteDesktop& operator=(const RemoteDesktop&) = delete;

    // Presses the keys in order and releases them in reverse. Any thread;
    // chords run one at a time. Fails with a text for the user.
    Status send_keys(const std::vector<std::uint32_t>& keycodes);

    // Closes the session and forgets a refusal: the next chord starts over.
    void forget();

    struct Conversation;

  private:
    std::mutex mutex_;  // one chord at a time
    std::unique_ptr<Conversation> conversation_;
};

// The application's one RemoteDesktop, kept for the whole run (its session
// ends with the process's bus connection).
RemoteDesktop& app_remote_desktop();

}  // namespace quedra::delivery
