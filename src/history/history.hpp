#pragma once

// The history of dictations: every delivered text with its time, recording
// length, model and language, kept newest first in one JSON file in the
// user's data folder (not in the web view's storage, so a reset of the page's
// data leaves it alone). Every change rewrites the file atomically: a new
// file beside it, flushed, then renamed over it, so a crash leaves either the
// old or the new history. A file that cannot be understood is renamed aside
// (history.json.damaged-<time>), never deleted, and the answer says where it
// went; the history then starts empty.
//
// Calls may come from several threads at once; each takes the module's lock
// for its whole read-change-write.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sys/result.hpp"

namespace quedra::history {

// The largest number of entries kept; the page offers off (0), 50 and 500.
inline constexpr std::uint32_t max_limit = 500;

struct Entry {
    std::int64_t at_ms = 0;  // when it was kept, milliseconds since the Unix epoch
    std::string text;
    std::uint32_t duration_seconds = 0;
    std::string model;
    std::string language;  // "" when the language was detected
};

// What every call answers: the entries, newest first, and the path a damaged
// file was moved to during this call, if one was.
struct Listing {
    std::vector<Entry> entries;
    std::optional<std::filesystem::path> moved_aside;
};

// <data home>/io.github.quedra.Desktop/history.json; nothing when neither
// XDG_DATA_HOME nor HOME is set.
std::optional<std::filesystem::path> history_file();

// The page's form of a listing: {"entries": [{"at", "text", "durationSeconds",
// "model", "language"}, ...], "movedAside": path or null}.
nlohmann::json listing_json(const Listing& listing);

// Runs fn(history_file()), or fails when there is no data folder.
template <typename F>
Result<Listing> with_history_file(F fn) {
    auto file = history_file();
    if (!file)
        return Result<Listing>::failure(
            "historial: no hay carpeta de datos (ni XDG_DATA_HOME ni HOME)");
    return fn(*file);
}

// The history as it is on disk (empty when there is no file yet).
Result<Listing> list_history(const std::filesystem::path& file);

// Keeps `entry` as the newest, stamped with the current time, and trims the
// history to the last `limit` entries. With limit 0 nothing is kept and the
// file is deleted.
Result<Listing> add_to_history(const std::filesystem::path& file, Entry entry, std::uint32_t limit);

// Applies a new retention: trims to `limit` entries, or deletes the file
// when it is 0.
Result<Listing> set_history_limit(const std::filesystem::path& file, std::uint32_t limit);

// Deletes every entry (the file itself).
Result<Listing> clear_history(const std::filesystem::path& file);

}  // namespace quedra::history
