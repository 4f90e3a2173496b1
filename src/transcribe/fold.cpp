/*
 * Walks the text from one line feed to the next, gathering the trimmed pieces in a single pass
 * over views of the input.
 */
#include "transcribe/fold.hpp"

namespace quedra::transcribe {

namespace {
bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}
std::string_view trim(std::string_view text) {
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
    return text;
}
}  // namespace

std::string fold_lines(std::string_view text) {
    std::string out;
    for (;;) {
        const auto end = text.find('\n');
        // Without a line feed `end` is npos and substr takes the rest. Trimming also drops the
        // `\r` of a CRLF ending.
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

}  // namespace quedra::transcribe
