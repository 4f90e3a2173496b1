#pragma once

// The page's local storage as the native side sees it before the web view
// opens it. WebKit deletes a local-storage database it cannot open, and on a
// full or read-only data folder it cannot: the page then read nothing and
// wrote its defaults over the user's record at the next start. So the folder
// is checked first; when it cannot take the database's writes, the view gets
// storage of its own in memory, the stored file is left as it is, and the
// page reads the user's record from here (read only) and is told why it
// cannot save.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace quedra::app::shell {

struct LocalStorageState {
    // False: the view's storage lives in memory; `reason` says why (Spanish).
    bool available = true;
    std::string reason;
    // What the stored database held under "quedra.settings" and
    // "quedra.locale", read without writing; only when not available.
    std::optional<std::string> settings;
    std::optional<std::string> locale;
};

// The free space a data folder needs for WebKit to open a database of
// `database_size` bytes and write to it: room for its write-ahead log
// (up to the database's size again) and a margin.
std::uint64_t local_storage_space_needed(std::uint64_t database_size);

// The file WebKit keeps an origin's local storage in, under its base data
// folder: "quedra://localhost" -> localstorage/quedra_localhost_0.localstorage.
std::filesystem::path local_storage_file(const std::filesystem::path& data_dir,
                                         const std::string& origin);

// Looks at `data_dir` (made when missing): writable, and with the space the
// database needs. When not, reads the two records from the database file.
LocalStorageState check_local_storage(const std::filesystem::path& data_dir,
                                      const std::string& origin);

// Reads one key of a WebKit local-storage database without writing to it
// (nor to its folder): from a copy with its write-ahead log made in a folder
// under `scratch_parent`, else from the database alone. Nothing when the
// file, the table or the key is missing.
std::optional<std::string> read_local_storage_item(const std::filesystem::path& database,
                                                   const std::string& key,
                                                   const std::filesystem::path& scratch_parent);

// The state the window was made with (window thread only), and the page's form
// of it: {"available", "reason", "settings", "locale"} (null where none).
const LocalStorageState& local_storage_state();
void set_local_storage_state(LocalStorageState state);
nlohmann::json local_storage_json(const LocalStorageState& state);

}  // namespace quedra::app::shell
