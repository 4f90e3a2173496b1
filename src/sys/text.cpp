/*
 * Checks and repairs UTF-8 and tidies text without consulting the locale. utf8_lossy and
 * first_invalid_utf8 both step through the bytes with next_sequence, so they agree on what is
 * malformed. trim returns a view into its argument, which must outlive the result; fold_lines and
 * ascii_lower build new strings.
 */
#include "sys/text.hpp"

namespace quedra::sys {

namespace {

// Length of the well-formed sequence at the start of s, or of its maximal
// invalid subpart (at least 1) with valid = false.
std::size_t next_sequence(std::string_view s, bool& valid) {
    // Compared as unsigned, since a plain char may be negative from 0x80 up. s must not be empty:
    // byte 0 is read unchecked.
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char b0 = byte(0);
    valid = false;
    if (b0 < 0x80) {
        valid = true;
        return 1;
    }
    std::size_t need = 0;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    // C0 and C1 could start only overlong forms, so they fall through to the invalid case.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        // E0 80 to E0 9F would be overlong; ED A0 and above would encode surrogates.
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        // F0 below 90 would be overlong; F4 above 8F would pass U+10FFFF.
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        return 1;
    }
    for (std::size_t i = 1; i <= need; ++i) {
        if (i >= s.size()) return i;
        const unsigned char b = byte(i);
        const unsigned char l = i == 1 ? lo : 0x80, h = i == 1 ? hi : 0xBF;
        // The offending byte is not counted, so the caller examines it again as a possible start:
        // E2 82 41 returns 2 and the 41 survives as "A".
        if (b < l || b > h) return i;
    }
    valid = true;
    return need + 1;
}

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

}  // namespace

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    while (!bytes.empty()) {
        bool valid = false;
        const std::size_t n = next_sequence(bytes, valid);
        if (valid) {
            out.append(bytes.substr(0, n));
        } else {
            out.append("\xEF\xBF\xBD");
        }
        bytes.remove_prefix(n);
    }
    return out;
}

bool is_valid_utf8(std::string_view bytes) {
    return !first_invalid_utf8(bytes);
}

std::optional<std::size_t> first_invalid_utf8(std::string_view bytes) {
    std::size_t at = 0;
    while (at < bytes.size()) {
        bool valid = false;
        const std::size_t n = next_sequence(bytes.substr(at), valid);
        if (!valid) return at;
        at += n;
    }
    return std::nullopt;
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
    return text;
}

std::string fold_lines(std::string_view text) {
    std::string out;
    for (;;) {
        const auto end = text.find('\n');
        // On the last piece end is npos, and substr then takes all that is left.
        const std::string_view piece = trim(text.substr(0, end));
        if (!piece.empty()) {
            if (!out.empty()) out += ' ';
            out += piece;
        }
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return out;
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

}  // namespace quedra::sys
