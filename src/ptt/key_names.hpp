#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "ptt/ptt_key_cell.hpp"

namespace quedra::ptt::linux_impl {

// Maps one of the eight key names the page offers ("KEY_F12", ...) to its
// Linux input key code. Exact, case-sensitive; anything else gives
// default_key_code.
std::uint16_t key_name_to_code(std::string_view name);

// The name of a key code of that table; a code outside it is named
// "KEY_<code>".
std::string key_code_to_name(std::uint16_t code);

// The XKB keysym name of a key code of that table ("Control_R" for
// KEY_RIGHTCTRL); any other code is named as default_key_code.
std::string key_code_to_xkb(std::uint16_t code);

// Stores the code of key_name in the cell and answers
// "ptt key armed: {keyName} (code={code})". Never fails.
std::string update_ptt_key(PttKeyCell& cell, const std::string& key_name);

}  // namespace quedra::ptt::linux_impl
