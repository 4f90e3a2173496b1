#pragma once

// Push-to-talk from a compositor binding: where no desktop shortcut and no
// readable keyboard serve (sway and other wlroots compositors), the
// compositor runs `quedra-desktop --ptt press` on the key's press and
// `--ptt release` on its release, which activate these actions of the
// running instance over the session bus.

#include <gio/gio.h>

#include "ptt/ptt_key_cell.hpp"

namespace quedra::ptt {

// Adds the actions "ptt-press" and "ptt-release" to map. They emit the
// events of the same names on the thread that activates them (the window
// thread in the app), only while the cell's source is `binding`; a press
// while held is the same press, a release never pressed is nothing. cell
// must outlive map.
void add_binding_actions(GActionMap* map, PttKeyCell& cell);

}  // namespace quedra::ptt
