#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace quedra::whisper {

// The text without white space (blanks, tabs, line breaks, form and vertical
// feeds) at either end.
std::string_view trim(std::string_view text);

// The position of the first byte that does not start or continue a
// well-formed UTF-8 sequence, or nothing when all of the text is valid.
std::optional<std::size_t> first_invalid_utf8(std::string_view text);

}  // namespace quedra::whisper
