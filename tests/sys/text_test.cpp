/*
 * Runs the text helpers on literal strings and compares exact results. The first two tests feed
 * similar UTF-8 faults to the repair and to the search for the first bad byte, so a change in what
 * counts as valid must keep both tables in step. The other two cover blanks at line and string
 * ends, and ASCII-only lowercasing.
 */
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
    // E2 82 is the start of a real sequence, so it becomes one replacement; A0 can't follow ED, so
    // each of those three bytes gets its own. The latin-1 literal is split because the "a" after
    // \xF1 would be read as another hex digit.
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
        // Valid means the repair changes nothing. This holds while no input row contains a U+FFFD
        // itself.
        EXPECT_EQ(is_valid_utf8(c.bytes), c.bytes == c.text) << c.name;
    }
}

TEST(Utf8, FirstInvalidByte) {
    struct Row {
        const char* name;
        std::string text;
        // Offset where the bad sequence starts, not where it breaks off: "caf\xc3" gives 3.
        std::optional<std::size_t> invalid;
    };
    const Row rows[] = {
        {"ascii", "hola", std::nullopt},
        {"accents and emoji", "canción 🦜", std::nullopt},
        {"lone continuation byte", "ab\x80", 2},
        {"truncated sequence at the end", "caf\xc3", 3},
        {"overlong slash", "x\xc0\xaf", 1},
        {"surrogate", "\xed\xa0\x80", 0},
        {"beyond U+10FFFF", "ok \xf4\x90\x80\x80", 3},
        {"invalid byte", "\xff", 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(first_invalid_utf8(row.text), row.invalid);
    }
}

TEST(FoldLines, OneLineOfText) {
    struct Row {
        const char* name;
        const char* text;
        const char* folded;
    };
    const Row rows[] = {
        {"one line", "hola mundo", "hola mundo"},
        {"blank lines between", " uno \n\n dos ", "uno dos"},
        {"carriage returns and tabs", "uno\r\n\tdos\t\r\n", "uno dos"},
        {"inner double space stays", "Hola  mundo.", "Hola  mundo."},
        {"only blanks", " \n \n\t", ""},
        {"empty", "", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(fold_lines(row.text), row.folded);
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
