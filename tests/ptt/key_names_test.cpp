// The key-name table, both ways, and update_ptt_key.
#include <gtest/gtest.h>

#include "ptt/key_names.hpp"

namespace quedra::ptt::linux_impl {
namespace {

// The label becomes the suffix of the generated test name, so it must be unique and hold only
// letters, digits and underscores. The name is a std::string so that a case can carry a NUL byte
// inside it.
struct NameCase {
    const char* label;
    std::string name;
    std::uint16_t code;
};

// GoogleTest finds this overload through the namespace of NameCase and prints the label instead of
// the raw bytes of the struct.
void PrintTo(const NameCase& c, std::ostream* os) {
    *os << c.label;
}

class KeyNameToCode : public testing::TestWithParam<NameCase> {};

TEST_P(KeyNameToCode, MapsExactNamesAndFallsBackToRightControl) {
    EXPECT_EQ(key_name_to_code(GetParam().name), GetParam().code);
}

TEST(KeyCodeToName, NamesEveryOfferedKeyBackAndOthersByCode) {
    for (const char* name : {"KEY_RIGHTCTRL", "KEY_RIGHTALT", "KEY_RIGHTSHIFT", "KEY_RIGHTMETA",
                             "KEY_CAPSLOCK", "KEY_F12", "KEY_PAUSE", "KEY_INSERT"}) {
        // The round trip also catches a name missing from the table: it would fall back to 97 and
        // come back as KEY_RIGHTCTRL.
        EXPECT_EQ(key_code_to_name(key_name_to_code(name)), name);
    }
    EXPECT_EQ(key_code_to_name(30), "KEY_30");
}

// The names desktops and compositors use for triggers and bindings.
TEST(KeyCodeToXkb, NamesEveryOfferedKeyAsXkbDoes) {
    const std::pair<const char*, const char*> rows[] = {
        {"KEY_RIGHTCTRL", "Control_R"}, {"KEY_RIGHTALT", "Alt_R"},
        {"KEY_RIGHTSHIFT", "Shift_R"},  {"KEY_RIGHTMETA", "Super_R"},
        {"KEY_CAPSLOCK", "Caps_Lock"},  {"KEY_F12", "F12"},
        {"KEY_PAUSE", "Pause"},         {"KEY_INSERT", "Insert"},
    };
    for (const auto& [name, xkb] : rows) {
        EXPECT_EQ(key_code_to_xkb(key_name_to_code(name)), xkb) << name;
    }
    EXPECT_EQ(key_code_to_xkb(30), "Control_R") << "a key not offered is the default key";
}

// The embedded_nul case gives its length, 9, because a plain literal would end at the NUL. A
// lookup that stopped there would see KEY_F12 and return 88 instead of 97.
INSTANTIATE_TEST_SUITE_P(
    Table, KeyNameToCode,
    testing::Values(
        NameCase{"right_ctrl", "KEY_RIGHTCTRL", 97}, NameCase{"right_alt", "KEY_RIGHTALT", 100},
        NameCase{"right_shift", "KEY_RIGHTSHIFT", 54}, NameCase{"right_meta", "KEY_RIGHTMETA", 126},
        NameCase{"caps_lock", "KEY_CAPSLOCK", 58}, NameCase{"f12", "KEY_F12", 88},
        NameCase{"pause", "KEY_PAUSE", 119}, NameCase{"insert", "KEY_INSERT", 110},
        // Anything else is right Control.
        NameCase{"lower_case", "key_f12", 97}, NameCase{"empty", "", 97},
        NameCase{"trailing_blank", "KEY_F12 ", 97}, NameCase{"not_offered", "KEY_A", 97},
        NameCase{"embedded_nul", std::string("KEY_F12\0x", 9), 97}),
    [](const auto& info) { return std::string(info.param.label); });

// The answer repeats the name it was given even when the code is the fallback: key_f12 stores 97
// but is still echoed as key_f12.
TEST(UpdatePttKey, StoresTheCodeAndAnswersWithTheNameAsGiven) {
    struct Case {
        std::string name;
        std::uint16_t code;
        std::string answer;
    };
    const Case cases[] = {
        {"KEY_F12", 88, "ptt key armed: KEY_F12 (code=88)"},
        {"key_f12", 97, "ptt key armed: key_f12 (code=97)"},
        {"KEY_PAUSE", 119, "ptt key armed: KEY_PAUSE (code=119)"},
        {"", 97, "ptt key armed:  (code=97)"},
    };
    PttKeyCell cell;
    EXPECT_EQ(cell.get(), 97) << "right Control until the page sends its key";
    for (const auto& c : cases) {
        // Code 1 is not expected by any case, so the check below passes only if the update really
        // stored a code, including when that code is the default 97.
        cell.set(1);
        EXPECT_EQ(update_ptt_key(cell, c.name), c.answer);
        EXPECT_EQ(cell.get(), c.code) << c.name;
    }
}

}  // namespace
}  // namespace quedra::ptt::linux_impl
