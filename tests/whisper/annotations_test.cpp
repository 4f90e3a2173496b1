// Sound notes that Whisper models write for what is not speech, as the real
// base model wrote them for the corpus's noise, music, breathing, cough and
// typing.
#include <gtest/gtest.h>

#include "whisper/annotations.hpp"

using quedra::whisper::without_sound_notes;

TEST(SoundNotes, NotesGoAndSpokenWordsStay) {
    struct Case {
        const char* name;
        const char* text;
        const char* kept;
    } cases[] = {
        {"music, bracketed", "[Music]", ""},
        {"music in Spanish, parenthesised", "(Música)", ""},
        {"several notes", "(wind blowing) [thunder]", ""},
        {"music signs", "♪ ♪", ""},
        {"asterisked notes", "*Musique de fin* *Musique de fin*", ""},
        {"an asterisked note amid speech", "Hallo *Musik* zusammen", "Hallo zusammen"},
        {"a note before speech", "[clap] Hola, ¿qué tal?", "Hola, ¿qué tal?"},
        {"a note amid speech", "Nos vemos [Música] mañana.", "Nos vemos mañana."},
        {"a spoken parenthesis stays", "Trae pan (del integral) y leche.",
         "Trae pan (del integral) y leche."},
        {"an unclosed bracket stays", "Tres [cuatro", "Tres [cuatro"},
        {"plain speech is untouched", "Llego tarde a la reunión.", "Llego tarde a la reunión."},
        {"no text", "", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(without_sound_notes(c.text), c.kept) << c.name;
}
