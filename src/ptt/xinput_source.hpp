#pragma once

// Push-to-talk from the X server: XInput2 raw key events, which the server
// sends to any client that asks for them on the root window, whatever window
// has the focus. No grab (every application still gets its keys) and no
// special rights: the session's own X connection is enough, so an X11 user
// need not be in the `input` group.

#include <cstdint>
#include <memory>
#include <optional>

#include "ptt/ptt_key_cell.hpp"
#include "sys/result.hpp"

namespace quedra::ptt {

// What raw key events mean for push-to-talk: a press of the key in the cell
// is "ptt-press" once, however long the key is held (the server's auto-repeat
// and a second keyboard's press of the same key emit nothing more); its
// release is "ptt-release". X key codes are the Linux input codes plus 8.
class RawKeyFilter {
  public:
    // The event to emit for one raw key event, if any.
    const char* on_key(int x_keycode, bool press, std::uint16_t ptt_code);

  private:
    std::optional<std::uint16_t> held_;  // the push-to-talk key held, by its code
};

// Listens on a connection of its own to the X server of $DISPLAY, watched on
// the thread-default main context (the window thread in the app): every Xlib
// call happens there. Emits "ptt-press" and "ptt-release" for the key in the
// cell, read at every event, while the cell's source is xinput2. Stops
// listening when destroyed.
class XInputKeySource {
  public:
    // Fails, with the reason in Spanish, when there is no X display or its
    // server lacks XInput 2.
    static Result<std::unique_ptr<XInputKeySource>> start(PttKeyCell& cell);
    ~XInputKeySource();
    XInputKeySource(const XInputKeySource&) = delete;
    XInputKeySource& operator=(const XInputKeySource&) = delete;

  private:
    struct Connection;
    explicit XInputKeySource(std::unique_ptr<Connection> connection);
    std::unique_ptr<Connection> connection_;
};

}  // namespace quedra::ptt
