/*
 * Asks the modules that choose each location and gathers their answers into a new list on every
 * call.
 */
#include "app/written_folders.hpp"

#include "app/save_text.hpp"
#include "app/shell/storage_folders.hpp"
#include "audio/recording_file.hpp"
#include "model_manager/model_manager.hpp"

namespace quedra::app {

// An entry's path can be empty, as kept_takes_dir() answers when there is no data folder.
std::vector<transcribe::WrittenFolder> written_folders() {
    std::vector<transcribe::WrittenFolder> folders{
        {.path = downloads_folder(), .whole_tree = false},
        {.path = shell::web_data_folder()},
        {.path = shell::web_cache_folder()},
        {.path = audio::recording_dir(), .holds_inputs = true},
        {.path = audio::kept_takes_dir(), .holds_inputs = true},
    };
    // Only the parent folder of this model's path is used; without a path the list stays at five
    // entries instead of six.
    if (auto model = model_manager::model_path("tiny")) {
        folders.push_back({.path = model->parent_path(), .holds_inputs = true});
    }
    return folders;
}

}  // namespace quedra::app
