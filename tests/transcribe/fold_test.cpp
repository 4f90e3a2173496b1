/*
 * Runs fold_lines over a table of texts: each line is trimmed, blank lines are dropped and the
 * rest are joined by one space, while double spaces inside a line stay.
 */
#include <gtest/gtest.h>

#include "transcribe/fold.hpp"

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
        EXPECT_EQ(quedra::transcribe::fold_lines(row.text), row.folded);
    }
}
