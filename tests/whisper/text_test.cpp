/*
 * Checks that first_invalid_utf8 answers with the offset where the bad sequence starts, not of the
 * byte that breaks it: in "ok \xf4\x90\x80\x80" the \x90 is wrong, but the answer is 3, where \xf4
 * stands. Valid text gives no value.
 */
#include <gtest/gtest.h>

#include "whisper/text.hpp"

using quedra::whisper::first_invalid_utf8;

TEST(Utf8, FirstInvalidByte) {
    struct Row {
        const char* name;
        std::string text;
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
