#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quedra::sys {

// Bytes read as UTF-8, every invalid sequence replaced by U+FFFD (one
// replacement per maximal invalid subpart, as browsers and most UTF-8
// decoders do).
std::string utf8_lossy(std::string_view bytes);

// Whether the bytes are well-formed UTF-8 (no surrogates, no overlong forms,
// nothing above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// The position of the first byte that does not start or continue a
// well-formed UTF-8 sequence, or nothing when all of the bytes are valid.
std::optional<std::size_t> first_invalid_utf8(std::string_view bytes);

// The text without white space (ASCII blanks, tabs, line breaks, form feeds,
// vertical tabs) at either end.
std::string_view trim(std::string_view text);

// One line of text: split at every line feed, trim white space at both ends
// of each piece, drop the pieces that are then empty, join the rest with one
// space each. Nothing else changes (two spaces inside a line stay).
std::string fold_lines(std::string_view text);

// ASCII letters in lower case; every other byte unchanged.
std::string ascii_lower(std::string_view text);

}  // namespace quedra::sys
