#pragma once

#include <string>
#include <string_view>

namespace quedra::sys {

// Bytes read as UTF-8, every invalid sequence replaced by U+FFFD (one
// replacement per maximal invalid subpart, as browsers and most UTF-8
// decoders do).
std::string utf8_lossy(std::string_view bytes);

// Whether the bytes are well-formed UTF-8 (no surrogates, no overlong forms).
bool is_valid_utf8(std::string_view bytes);

// The text without white space (ASCII blanks, tabs, line breaks, form feeds,
// vertical tabs) at either end.
std::string_view trim(std::string_view text);

// ASCII letters in lower case; every other byte unchanged.
std::string ascii_lower(std::string_view text);

}  // namespace quedra::sys
