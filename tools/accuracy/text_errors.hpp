#pragma once

// How far a recognised text is from what was said: word and character error
// rates over texts normalised so that only the words count.
//
// The normaliser: letters are lowercased (ASCII, Latin-1 and Latin
// Extended-A, which cover the six interface languages; accents are kept, so
// "é" and "e" differ); every other character that is not a letter or a digit
// becomes a space, except an apostrophe, a hyphen or the Catalan middle dot
// between two letters ("l'home", "c'est", "peut-être", "col·legi" stay one
// word; the typographic apostrophe counts as "'"); runs of spaces become
// one, and the ends are trimmed. Numbers are not spelt out: "2019" and "two
// thousand nineteen" differ.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quedra::accuracy {

std::string normalise(std::string_view text);

// The normalised text's words.
std::vector<std::string> words(std::string_view text);

// Edits (substitutions, insertions, deletions) against the reference's length.
struct Errors {
    std::size_t edits = 0;
    std::size_t length = 0;
    Errors& operator+=(const Errors& other) {
        edits += other.edits;
        length += other.length;
        return *this;
    }
    // In percent; 0 for an empty reference with no edits.
    double percent() const {
        return length ? 100.0 * static_cast<double>(edits) / static_cast<double>(length)
                      : (edits ? 100.0 : 0.0);
    }
};

// Word errors of the normalised texts.
Errors word_errors(std::string_view reference, std::string_view hypothesis);

// Character errors (code points, spaces included) of the normalised texts.
Errors char_errors(std::string_view reference, std::string_view hypothesis);

// Whether `text` holds `run` consecutive words of `phrase` in their order
// (all of them when it has fewer), both normalised.
bool contains_words_of(std::string_view text, std::string_view phrase, std::size_t run);

}  // namespace quedra::accuracy
