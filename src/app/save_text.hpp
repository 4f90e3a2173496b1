#pragma once

// Saving a text the page made (an exported list) as a file of the user's.

#include <filesystem>
#include <string>

#include "sys/result.hpp"

namespace quedra::app {

// Writes `text` as a new file named `name` in `folder` (created if missing)
// and answers its path. A file of that name already there is kept: the new
// one is then "stem (2).ext", "stem (3).ext" … `name` must be a plain file
// name. Error texts are Spanish: "nombre de archivo no válido: {name}",
// "no se pudo guardar {path}: {reason}".
Result<std::string> save_text_in(const std::filesystem::path& folder, const std::string& name,
                                 const std::string& text);

// The user's downloads folder: the one the desktop's user directories name,
// else ~/Downloads.
std::filesystem::path downloads_folder();

// save_text_in the downloads folder.
Result<std::string> save_text_to_downloads(const std::string& name, const std::string& text);

}  // namespace quedra::app
