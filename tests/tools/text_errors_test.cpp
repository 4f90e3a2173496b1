// The accuracy measure: what the normaliser folds and what it keeps, and the
// error rates' counting.
#include <gtest/gtest.h>

#include "text_errors.hpp"

using quedra::accuracy::char_errors;
using quedra::accuracy::normalise;
using quedra::accuracy::word_errors;

// Where a mark stands decides its fate: an apostrophe, hyphen or middle dot between letters stays,
// with the curly ’ turned into ', while the same mark beside a space or at the edge of a word
// goes. A colon between digits splits them, so 10:30 becomes two words.
TEST(TextErrors, NormaliserFoldsCaseAndPunctuationOnly) {
    struct Case {
        const char* name;
        const char* text;
        const char* normalised;
    } cases[] = {
        {"punctuation and case", "¿Vienes mañana? ¡Sí, claro!", "vienes mañana sí claro"},
        {"accented capitals", "ÉTÉ À ÇA ŁÓDŹ", "été à ça łódź"},
        {"apostrophes, hyphens and middle dots inside words",
         "L'home d’aquí, peut-être - non, col·legi", "l'home d'aquí peut-être non col·legi"},
        {"quotes and dashes around words", "«Hola» — 'adiós'", "hola adiós"},
        {"digits stay", "El 3 de mayo de 2025, a las 10:30.", "el 3 de mayo de 2025 a las 10 30"},
        {"spaces collapse", "  uno \t dos\n", "uno dos"},
        {"nothing left", " ... ", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(normalise(c.text), c.normalised) << c.name;
}

TEST(TextErrors, RatesCountEditsAgainstTheReference) {
    struct Case {
        const char* name;
        const char* reference;
        const char* hypothesis;
        // Lengths are those of the normalised reference, and the space between words counts as a
        // character: "hola mundo" is 10. Character edits are the cheapest alignment, not the cost
        // of whole words: dropping "dos " and adding " cuatro" would take 4 + 7 = 11, yet 8
        // suffice.
        std::size_t word_edits, words, char_edits, chars;
    } cases[] = {
        {"the same words, other punctuation", "Hola, mundo.", "hola mundo", 0, 2, 0, 10},
        {"one word substituted", "hola mundo", "hola mando", 1, 2, 1, 10},
        {"a word dropped and one added", "uno dos tres", "uno tres cuatro", 2, 3, 8, 12},
        {"nothing recognised", "uno dos", "", 2, 2, 7, 7},
        {"text where nothing was said", "", "gracias", 1, 0, 7, 0},
    };
    for (const auto& c : cases) {
        // Argument order matters: swapped, an empty hypothesis would report length 0 instead of 2
        // words.
        const auto w = word_errors(c.reference, c.hypothesis);
        const auto ch = char_errors(c.reference, c.hypothesis);
        EXPECT_EQ(w.edits, c.word_edits) << c.name;
        EXPECT_EQ(w.length, c.words) << c.name;
        EXPECT_EQ(ch.edits, c.char_edits) << c.name;
        EXPECT_EQ(ch.length, c.chars) << c.name;
    }
    // One lost word over the reference's four gives 25; dividing by the hypothesis's three would
    // give 33.3.
    EXPECT_DOUBLE_EQ(word_errors("uno dos tres cuatro", "uno dos tres").percent(), 25.0);
}
