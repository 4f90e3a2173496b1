#pragma once

#include <string>
#include <string_view>

namespace quedra::transcribe {

// One line of text: split at every line feed, trim white space at both ends
// of each piece, drop the pieces that are then empty, join the rest with one
// space each. Nothing else changes (two spaces inside a line stay).
std::string fold_lines(std::string_view text);

}  // namespace quedra::transcribe
