/*
 * Names the web view's data and cache folders and closes a folder to everyone but its owner.
 * Closing goes from the outside in: the folder itself is restricted first, and its contents are
 * walked only if it was open before.
 */
#include "app/shell/storage_folders.hpp"

#include <glib.h>

#include <system_error>

#include "quedra_config.hpp"
#include "sys/xdg.hpp"

namespace quedra::app::shell {

namespace fs = std::filesystem;

fs::path web_data_folder() {
    return sys::data_home().value_or(fs::path(g_get_user_data_dir())) / config::app_id;
}

fs::path web_cache_folder() {
    return sys::cache_home().value_or(fs::path(g_get_user_cache_dir())) / config::app_id;
}

Status make_private_folder(const fs::path& folder) {
    auto failed = [&](const std::error_code& error) {
        return failed_status("no se pudo hacer privada la carpeta " + folder.string() + ": " +
                             error.message());
    };
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) return failed(error);
    // The link itself is examined, not its target, so a folder that is a link is refused as not a
    // directory.
    const auto status = fs::symlink_status(folder, error);
    if (error) return failed(error);
    if (!fs::is_directory(status)) return failed(std::make_error_code(std::errc::not_a_directory));
    constexpr auto others = fs::perms::group_all | fs::perms::others_all;
    // Taken from the mode before it is replaced: 0755 leaves 055 and leads to the walk, 0700
    // leaves nothing and returns early.
    const bool was_open = (status.permissions() & others) != fs::perms::none;
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, error);
    if (error) return failed(error);
    if (!was_open) return ok_status();
    // What it holds was reachable until now: each entry is closed as well, so
    // that it stays closed should the folder be opened again.
    for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error)) {
        std::error_code entry_error;
        // Changing a link's permissions would change its target, which may lie outside the folder.
        if (it->is_symlink(entry_error) || entry_error) continue;
        // Only group and other bits go, so 0644 becomes 0600 and 0755 becomes 0700.
        fs::permissions(it->path(), others, fs::perm_options::remove, entry_error);
        if (entry_error) return failed(entry_error);
    }
    // A failed step also ends the loop, so the error is looked at once more here.
    if (error) return failed(error);
    return ok_status();
}

}  // namespace quedra::app::shell
