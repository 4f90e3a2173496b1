#pragma once

// The web view's own folders and keeping them to the user.

#include <filesystem>

#include "sys/result.hpp"

namespace quedra::app::shell {

// Where the web view keeps the page's local storage and its other website
// data, and its cache: folders named by the application identifier under
// the XDG data and cache homes (GLib's, which also asks the system's user
// database, when the environment names neither).
std::filesystem::path web_data_folder();
std::filesystem::path web_cache_folder();

// Makes `folder` (created when missing) the user's alone: mode 0700, and
// when it was open to others, everything already in it loses its group and
// other permissions (links are neither changed nor followed). WebKit makes
// its files 0644; inside a private folder nobody else reaches them.
// A Spanish error naming the folder when it cannot be made or changed.
Status make_private_folder(const std::filesystem::path& folder);

}  // namespace quedra::app::shell
