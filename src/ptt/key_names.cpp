#include "ptt/key_names.hpp"

#include <linux/input-event-codes.h>

#include <utility>

namespace quedra::ptt::linux_impl {

namespace {

// Exactly the keys the page offers.
constexpr std::pair<std::string_view, std::uint16_t> key_table[] = {
    {"KEY_RIGHTCTRL", KEY_RIGHTCTRL},   {"KEY_RIGHTALT", KEY_RIGHTALT},
    {"KEY_RIGHTSHIFT", KEY_RIGHTSHIFT}, {"KEY_RIGHTMETA", KEY_RIGHTMETA},
    {"KEY_CAPSLOCK", KEY_CAPSLOCK},     {"KEY_F12", KEY_F12},
    {"KEY_PAUSE", KEY_PAUSE},           {"KEY_INSERT", KEY_INSERT},
};

// The same keys by their XKB keysym names, as desktops and compositors
// write triggers and bindings. Right Alt is ISO_Level3_Shift on most
// layouts, but as a trigger it is named by the key.
constexpr std::pair<std::uint16_t, std::string_view> xkb_table[] = {
    {KEY_RIGHTCTRL, "Control_R"}, {KEY_RIGHTALT, "Alt_R"},     {KEY_RIGHTSHIFT, "Shift_R"},
    {KEY_RIGHTMETA, "Super_R"},   {KEY_CAPSLOCK, "Caps_Lock"}, {KEY_F12, "F12"},
    {KEY_PAUSE, "Pause"},         {KEY_INSERT, "Insert"},
};

static_assert(KEY_RIGHTCTRL == default_key_code);

}  // namespace

std::uint16_t key_name_to_code(std::string_view name) {
    for (const auto& [key, code] : key_table) {
        if (key == name) return code;
    }
    return default_key_code;
}

std::string key_code_to_name(std::uint16_t code) {
    for (const auto& [key, known] : key_table) {
        if (known == code) return std::string(key);
    }
    return "KEY_" + std::to_string(code);
}

std::string key_code_to_xkb(std::uint16_t code) {
    for (const auto& [known, name] : xkb_table) {
        if (known == code) return std::string(name);
    }
    return "Control_R";
}

std::string update_ptt_key(PttKeyCell& cell, const std::string& key_name) {
    std::uint16_t code = key_name_to_code(key_name);
    cell.set(code);
    return "ptt key armed: " + key_name + " (code=" + std::to_string(code) + ")";
}

}  // namespace quedra::ptt::linux_impl
