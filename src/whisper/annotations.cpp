#include "whisper/annotations.hpp"

#include <cctype>

#include "sys/text.hpp"

namespace quedra::whisper {

namespace {

// The music signs whisper.cpp's tokenizer has: ♩ ♪ ♫ ♬ (U+2669 to U+266C).
bool is_music_sign_at(std::string_view text, std::size_t at) {
    return text.size() >= at + 3 && static_cast<unsigned char>(text[at]) == 0xE2 &&
           static_cast<unsigned char>(text[at + 1]) == 0x99 &&
           static_cast<unsigned char>(text[at + 2]) >= 0xA9 &&
           static_cast<unsigned char>(text[at + 2]) <= 0xAC;
}

// The text without the notes enclosed by `open` … `close` (unclosed ones
// stay) and without music signs.
std::string remove_notes(std::string_view text, char open, char close) {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] == open) {
            const std::size_t end = text.find(close, i + 1);
            if (end != text.npos) {
                i = end + 1;
                continue;
            }
        }
        if (is_music_sign_at(text, i)) {
            i += 3;
            continue;
        }
        out.push_back(text[i++]);
    }
    return out;
}

bool has_word(std::string_view text) {
    for (unsigned char c : text)
        if (std::isalnum(c) || c >= 0x80) return true;
    return false;
}

// Collapses the spaces a removed note leaves.
std::string tidy(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == ' ' && (out.empty() || out.back() == ' ')) continue;
        out.push_back(c);
    }
    return std::string(sys::trim(out));
}

}  // namespace

std::string without_sound_notes(std::string_view text) {
    const std::string kept = remove_notes(remove_notes(text, '[', ']'), '*', '*');
    if (!has_word(remove_notes(kept, '(', ')'))) return std::string();
    if (kept.size() == text.size()) return std::string(text);
    return tidy(kept);
}

}  // namespace quedra::whisper
