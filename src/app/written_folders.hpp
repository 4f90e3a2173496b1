#pragma once

// The folders this application writes into, for the command transcribe,
// which must run no program from them (see transcribe::WrittenFolder).

#include <vector>

#include "transcribe/external.hpp"

namespace quedra::app {

// As the environment names them now: the downloads folder that file.save_text
// writes into (its own files only), the web view's data and cache folders
// (local storage, the history), the model store, the take folder and the
// kept-takes folder inside the data folder (whose files may go to a
// recogniser as its model and audio).
std::vector<transcribe::WrittenFolder> written_folders();

}  // namespace quedra::app
