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
// A dictation whose recognition failed is kept too, as an entry without
// text that names its take file and the reason, so that the user can retry
// it: its take is moved out of the take folder, which goes at logout, into
// the kept-takes folder in the data folder (audio::keep_take; where that
// fails it stays where it was and the console says why), stays on disk for
// as long as the entry is listed, and goes
// when the entry does (trimmed by the retention, cleared, deleted or
// retried), through the recording module's discard_take, which deletes
// nothing but takes. Nothing else in the history deletes a file of the user's.
//
// Calls may come from several threads at once; each takes the module's lock
// for its whole read-change-write.

#include <cstdint>
#include <filesystem>
#include <functional>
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
    // A dictation not recognised: the take file kept for a retry, and why
    // recognition failed; both "" for a delivered text. Stored only when set,
    // so files of earlier versions read as they are.
    std::string take;
    std::string error;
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
// "model", "language"} plus "take" and "error" for a kept take, ...],
// "movedAside": path or null}.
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
// file is deleted. An entry with a take must name an existing take file
// (audio::is_take_file), which moves into the kept-takes folder and is named
// there by the entry; the takes of the entries trimmed away are deleted, its
// own too when limit is 0 (unmoved) or when the history cannot be written.
Result<Listing> add_to_history(const std::filesystem::path& file, Entry entry, std::uint32_t limit);

// Removes the entry that keeps the take `take` (deleted or retried), then
// deletes that take. A take no entry keeps is left alone.
Result<Listing> remove_from_history(const std::filesystem::path& file, const std::string& take);

// Whether the history keeps the take at `path` for a retry, as it was on
// disk when this was made; answers true for every take when the file cannot
// be read or understood, so that a failed read never costs a take. Reads the
// file once, changes nothing (a damaged file is left for the page's first
// call to move aside and report).
std::function<bool(const std::string& path)> keeps_take();

// Applies a new retention: trims to `limit` entries, or deletes the file
// when it is 0; the takes of the entries that go are deleted.
Result<Listing> set_history_limit(const std::filesystem::path& file, std::uint32_t limit);

// Deletes every entry (the file itself) and every take they kept.
Result<Listing> clear_history(const std::filesystem::path& file);

}  // namespace quedra::history
