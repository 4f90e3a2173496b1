/*
 * Scores a recognised text against a reference by edit distance, over words or over code points.
 * Both texts first pass through normalise, which decodes UTF-8, lowercases, turns separators into
 * single spaces and encodes again, so the comparisons see one canonical form. The same word lists
 * also serve a search for a run of phrase words inside a text. Nothing here keeps state between
 * calls.
 */
#include "text_errors.hpp"

#include <algorithm>

namespace quedra::accuracy {

namespace {

// UTF-8 to code points; a malformed byte stands for itself.
std::u32string decode(std::string_view text) {
    std::u32string out;
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const int length = lead < 0x80         ? 1
                           : (lead >> 5) == 6  ? 2
                           : (lead >> 4) == 14 ? 3
                           : (lead >> 3) == 30 ? 4
                                               : 0;
        // Also catches a sequence cut off by the end of the text, so text[i + k] below stays in
        // range. A final 0xE9 with nothing after it becomes U+00E9.
        if (length == 0 || i + length > text.size()) {
            out.push_back(lead);
            ++i;
            continue;
        }
        // The mask strips the length bits from the lead byte. For C3 A9, 0xC3 & 0x1F gives 3, and
        // 3 << 6 | 0x29 gives 0xE9, "é".
        char32_t code = length == 1 ? lead : lead & (0x7F >> length);
        for (int k = 1; k < length; ++k)
            code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        out.push_back(code);
        i += length;
    }
    return out;
}

std::string encode(std::u32string_view codes) {
    std::string out;
    for (char32_t c : codes) {
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

// The upper range is Latin-1 and Latin Extended-A without the signs × (0xD7) and ÷ (0xF7). Letters
// of other scripts fail the test, so normalise turns them into spaces.
bool is_letter(char32_t c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           (c >= 0xC0 && c <= 0x17F && c != 0xD7 && c != 0xF7);
}
bool is_word_char(char32_t c) {
    return is_letter(c) || (c >= '0' && c <= '9');
}

char32_t lower(char32_t c) {
    if (c >= 'A' && c <= 'Z') return c + 32;
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 32;
    // Latin Extended-A pairs capitals and small letters as even and odd,
    // except the run from Ĺ to ň and from Ź to ž, where capitals are odd.
    if ((c >= 0x100 && c <= 0x137) || (c >= 0x14A && c <= 0x177)) return c | 1;
    if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return (c & 1) ? c + 1 : c;
    if (c == 0x178) return 0xFF;  // Ÿ
    return c;
}

// Levenshtein distance in one row: before pass i, row[j] holds the distance from the first i - 1
// items of a to the first j of b. For "ab" against "b" the row goes 0 1, then 1 1, then 2 1, and
// the result is 1.
template <typename T>
std::size_t edit_distance(const std::vector<T>& a, const std::vector<T>& b) {
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            // The old row[j] is the next column's diagonal, so it must be saved before being
            // overwritten.
            const std::size_t above = row[j];
            row[j] =
                std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

}  // namespace

std::string normalise(std::string_view text) {
    const std::u32string codes = decode(text);
    std::u32string out;
    for (std::size_t i = 0; i < codes.size(); ++i) {
        char32_t c = codes[i] == 0x2019 ? U'\'' : codes[i];
        // Neighbours are read from the undecorated input, so "a--b" splits into "a b", and so does
        // "3-4", since digits are not letters. The bounds tests come first to keep both indexes
        // valid.
        const bool joins = (c == '\'' || c == '-' || c == 0xB7) && i > 0 && i + 1 < codes.size() &&
                           is_letter(codes[i - 1]) && is_letter(codes[i + 1]);
        if (is_word_char(c) || joins) {
            out.push_back(lower(c));
        } else if (!out.empty() && out.back() != U' ') {
            out.push_back(U' ');
        }
    }
    // At most one space can trail, as the loop never adds a second in a row.
    if (!out.empty() && out.back() == U' ') out.pop_back();
    return encode(out);
}

std::vector<std::string> words(std::string_view text) {
    const std::string flat = normalise(text);
    std::vector<std::string> out;
    for (std::size_t at = 0; at < flat.size();) {
        // For the last word find returns npos; the clamp makes at end up past the size and stops
        // the loop. Single, trimmed spaces mean no word is empty.
        const std::size_t space = std::min(flat.find(' ', at), flat.size());
        out.push_back(flat.substr(at, space - at));
        at = space + 1;
    }
    return out;
}

Errors word_errors(std::string_view reference, std::string_view hypothesis) {
    const auto ref = words(reference);
    // Only the reference sets the length, so extra words can push the rate over 100: "a" against
    // "a b c" is 2 edits on length 1, or 200 percent.
    return {edit_distance(ref, words(hypothesis)), ref.size()};
}

Errors char_errors(std::string_view reference, std::string_view hypothesis) {
    // Decoded again so that "é" counts as one character, not two bytes.
    const std::u32string ref = decode(normalise(reference));
    const std::u32string hyp = decode(normalise(hypothesis));
    return {edit_distance(std::vector<char32_t>(ref.begin(), ref.end()),
                          std::vector<char32_t>(hyp.begin(), hyp.end())),
            ref.size()};
}

bool contains_words_of(std::string_view text, std::string_view phrase, std::size_t run) {
    const auto haystack = words(text);
    const auto needle = words(phrase);
    // Without this, run would drop to 0 below and an empty phrase would match any text that has
    // words.
    if (needle.empty()) return false;
    run = std::min(run, needle.size());
    // Slides a window of run words over the phrase: with run 2, "a b c" is tried as "a b", then "b
    // c", and "x b c" matches on the second.
    for (std::size_t from = 0; from + run <= needle.size(); ++from) {
        const auto first = needle.begin() + static_cast<std::ptrdiff_t>(from);
        if (std::search(haystack.begin(), haystack.end(), first,
                        first + static_cast<std::ptrdiff_t>(run)) != haystack.end())
            return true;
    }
    return false;
}

}  // namespace quedra::accuracy
