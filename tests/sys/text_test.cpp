#include <gtest/gtest.h>

#include "sys/text.hpp"

namespace quedra::sys {
namespace {

struct LossyCase {
    const char* name;
    std::string bytes;
    std::string text;
};

TEST(Utf8Lossy, ReplacesEachMaximalInvalidSubpart) {
    const std::string fffd = "\xEF\xBF\xBD";
    const LossyCase cases[] = {
        {"ascii", "/tmp/a b", "/tmp/a b"},
        {"accents and emoji stay", "canción 😀", "canción 😀"},
        {"lone continuation byte", "a\x80z", "a" + fffd + "z"},
        {"truncated three-byte sequence is one replacement", "a\xE2\x82z", "a" + fffd + "z"},
        {"truncated at the end", "a\xF0\x9F\x98", "a" + fffd},
        {"overlong slash", "\xC0\xAF", fffd + fffd},
        {"surrogate half", "\xED\xA0\x80", fffd + fffd + fffd},
        {"above U+10FFFF", "\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},
        {"latin-1 byte",
         "ma\xF1"
         "ana",
         "ma" + fffd + "ana"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utf8_lossy(c.bytes), c.text) << c.name;
        EXPECT_EQ(is_valid_utf8(c.bytes), c.bytes == c.text) << c.name;
    }
}

TEST(Trim, RemovesBlanksAtBothEndsOnly) {
    EXPECT_EQ(trim("  \t arecord: busy \n\r"), "arecord: busy");
    EXPECT_EQ(trim(" \n "), "");
    EXPECT_EQ(trim("a  b"), "a  b");
    EXPECT_EQ(ascii_lower("Device BUSY Ñ"), "device busy Ñ");
}

}  // namespace
}  // namespace quedra::sys
