#include "history/history.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <sstream>
#include <system_error>

#include <nlohmann/json.hpp>

#include "audio/recording_file.hpp"
#include "quedra_config.hpp"
#include "sys/fd.hpp"
#include "sys/xdg.hpp"

namespace quedra::history {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Not recursive: a public function that holds it must not call another one that takes it, or the
// thread blocks on itself.
std::mutex history_lock;

std::string failure(const std::string& what, const fs::path& path, const std::string& why) {
    return "historial: " + what + " " + path.string() + ": " + why;
}

std::string limit_error(std::uint32_t limit) {
    return "historial: límite " + std::to_string(limit) + " fuera de rango (0 a " +
           std::to_string(max_limit) + ")";
}

// Wall-clock time can step backwards, so the order of entries rests on their place in the list,
// not on this value.
std::int64_t now_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

json to_json(const Entry& e) {
    json j = {{"at", e.at_ms},
              {"text", e.text},
              {"durationSeconds", e.duration_seconds},
              {"model", e.model},
              {"language", e.language}};
    if (!e.take.empty()) j["take"] = e.take;
    if (!e.error.empty()) j["error"] = e.error;
    return j;
}

// An entry as written by to_json, or nothing when any member is missing or
// of the wrong type (the kept take's two may be missing).
std::optional<Entry> entry_from(const json& j) {
    if (!j.is_object()) return std::nullopt;
    auto member = [&](const char* key) -> const json* {
        auto it = j.find(key);
        return it == j.end() ? nullptr : &*it;
    };
    const json* at = member("at");
    const json* text = member("text");
    const json* duration = member("durationSeconds");
    const json* model = member("model");
    const json* language = member("language");
    if (!at || !at->is_number_integer() || !text || !text->is_string() || !duration ||
        !duration->is_number_unsigned() || !model || !model->is_string() || !language ||
        !language->is_string()) {
        return std::nullopt;
    }
    const json* take = member("take");
    const json* error = member("error");
    if ((take && !take->is_string()) || (error && !error->is_string())) return std::nullopt;
    Entry e;
    if (take) e.take = take->get<std::string>();
    if (error) e.error = error->get<std::string>();
    e.at_ms = at->get<std::int64_t>();
    e.text = text->get<std::string>();
    e.duration_seconds = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(duration->get<std::uint64_t>(), UINT32_MAX));
    e.model = model->get<std::string>();
    e.language = language->get<std::string>();
    return e;
}

// The file's entries; nothing when its content is not a history file.
std::optional<std::vector<Entry>> parse(const std::string& content) {
    // The false turns exceptions off, so malformed text comes back as a discarded value and is
    // handled like any other wrong shape.
    json doc = json::parse(content, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
    auto entries = doc.find("entries");
    if (entries == doc.end() || !entries->is_array()) return std::nullopt;
    std::vector<Entry> out;
    for (const json& j : *entries) {
        auto e = entry_from(j);
        // One bad entry rejects the whole file. Skipping it would let the next store drop it for
        // good, while rejecting it keeps the original in the file moved aside.
        if (!e) return std::nullopt;
        out.push_back(std::move(*e));
    }
    return out;
}

std::string local_stamp() {
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &tm);
    return buf;
}

// Renames a damaged file to a free name beside it.
Result<fs::path> move_aside(const fs::path& file) {
    const std::string base = file.string() + ".damaged-" + local_stamp();
    // The stamp has a resolution of one second, so names can collide: the plain name is tried
    // first, then the suffixes -1 to -99.
    for (int n = 0; n < 100; ++n) {
        fs::path target = n == 0 ? fs::path(base) : fs::path(base + "-" + std::to_string(n));
        std::error_code ec;
        // A rename would silently replace an existing file, so this test is what keeps earlier
        // damaged copies.
        if (fs::exists(target, ec)) continue;
        fs::rename(file, target, ec);
        if (ec)
            return Result<fs::path>::failure(failure("no se puede apartar", file, ec.message()));
        return target;
    }
    return Result<fs::path>::failure(failure("no se puede apartar", file, "sin nombre libre"));
}

// The file's content; nothing when there is no file (a history not begun).
Result<std::optional<std::string>> read_content(const fs::path& file) {
    using R = Result<std::optional<std::string>>;
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        std::error_code ec;
        if (!fs::exists(file, ec) && !ec) return std::optional<std::string>();
        return R::failure(failure("no se puede leer", file, std::strerror(errno)));
    }
    std::ostringstream content;
    content << in.rdbuf();
    if (in.bad()) return R::failure(failure("no se puede leer", file, "error de E/S"));
    return std::optional<std::string>(content.str());
}

// Reads the history; a damaged file is moved aside and counts as empty.
Result<Listing> load(const fs::path& file) {
    auto content = read_content(file);
    if (!content) return Result<Listing>::failure(content.error());
    if (!*content) return Listing{};
    if (auto entries = parse(**content)) return Listing{std::move(*entries), std::nullopt};
    auto moved = move_aside(file);
    if (!moved) return Result<Listing>::failure(moved.error());
    return Listing{{}, *moved};
}

// A single write may take only part of the data, so the loop continues from the bytes already done
// and retries after a signal.
Status write_all(int fd, const std::string& data) {
    std::size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return failed_status(std::strerror(errno));
        done += static_cast<std::size_t>(n);
    }
    return ok_status();
}

// Writes the entries to a new file beside `file`, flushes it to disk and
// renames it over `file`: readers see the old history or the new one.
Status store(const fs::path& file, const std::vector<Entry>& entries) {
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    if (ec) return failed_status(failure("no se puede crear", file.parent_path(), ec.message()));
    json list = json::array();
    for (const Entry& e : entries) list.push_back(to_json(e));
    // Built before the temporary file is opened: dump throws on text that is not valid UTF-8, and
    // the history on disk is then still untouched.
    const std::string content = json{{"version", 1}, {"entries", list}}.dump(1) + "\n";

    // The same folder keeps the rename within one filesystem, and the process id keeps two
    // processes from sharing a temporary file.
    const fs::path temp = file.string() + ".tmp-" + std::to_string(::getpid());
    sys::Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!fd) return failed_status(failure("no se puede escribir", temp, std::strerror(errno)));
    auto written = write_all(fd.get(), content);
    // Flushing must come before the rename, or a crash could leave the final name on incomplete
    // data. It is skipped after a failed write so that the first error is reported.
    if (written && ::fsync(fd.get()) != 0) written = failed_status(std::strerror(errno));
    if (!written) {
        fs::remove(temp, ec);
        return failed_status(failure("no se puede escribir", temp, written.error()));
    }
    fd.reset();
    fs::rename(temp, file, ec);
    if (ec) {
        // A separate error code, so the cleanup cannot overwrite the rename error reported below.
        std::error_code ignored;
        fs::remove(temp, ignored);
        return failed_status(failure("no se puede escribir", file, ec.message()));
    }
    return ok_status();
}

Status remove_file(const fs::path& file) {
    std::error_code ec;
    // Removing a file that does not exist sets no error, so clearing an empty history succeeds.
    fs::remove(file, ec);
    if (ec) return failed_status(failure("no se puede borrar", file, ec.message()));
    return ok_status();
}

// Deletes the takes of entries that have left the history. Called once the
// file no longer lists them: a take goes after its entry, never before.
void discard_takes(const std::vector<Entry>& gone) {
    for (const Entry& e : gone) {
        if (e.take.empty()) continue;
        if (auto discarded = audio::discard_take(e.take); !discarded)
            std::fprintf(stderr, "historial: %s\n", discarded.error().c_str());
    }
}

// Keeps the newest `limit` entries on disk (none: no file at all), then
// deletes the takes of the entries that went (those of `gone` too).
Result<Listing> keep(const fs::path& file, Listing listing, std::uint32_t limit,
                     std::vector<Entry> gone = {}) {
    const std::size_t kept = std::min<std::size_t>(listing.entries.size(), limit);
    gone.insert(gone.end(), std::make_move_iterator(listing.entries.begin() + kept),
                std::make_move_iterator(listing.entries.end()));
    listing.entries.resize(kept);
    auto written = limit == 0 ? remove_file(file) : store(file, listing.entries);
    if (!written) return Result<Listing>::failure(written.error());
    discard_takes(gone);
    return listing;
}

Status check_take(const std::string& take) {
    if (!audio::is_take_file(take))
        return failed_status("historial: no es un fichero de grabación: " + take);
    std::error_code ec;
    if (!fs::is_regular_file(take, ec))
        return failed_status("historial: la grabación ya no existe: " + take);
    return ok_status();
}

}  // namespace

std::optional<fs::path> history_file() {
    auto data = sys::data_home();
    if (!data) return std::nullopt;
    return *data / config::app_id / "history.json";
}

json listing_json(const Listing& listing) {
    json entries = json::array();
    for (const Entry& e : listing.entries) entries.push_back(to_json(e));
    return {{"entries", entries},
            {"movedAside", listing.moved_aside ? json(listing.moved_aside->string()) : json()}};
}

Result<Listing> list_history(const fs::path& file) {
    std::lock_guard lock(history_lock);
    return load(file);
}

Result<Listing> add_to_history(const fs::path& file, Entry entry, std::uint32_t limit) {
    if (limit > max_limit) return Result<Listing>::failure(limit_error(limit));
    if (!entry.take.empty()) {
        if (auto checked = check_take(entry.take); !checked)
            return Result<Listing>::failure(checked.error());
    }
    std::lock_guard lock(history_lock);
    if (limit == 0) {
        // Nothing is kept, the take of a failed dictation neither; the rest
        // goes as with the retention set to off.
        auto listing = load(file);
        if (!listing) return listing;
        listing->entries.insert(listing->entries.begin(), std::move(entry));
        return keep(file, std::move(*listing), 0);
    }
    auto listing = load(file);
    if (!listing) return listing;
    // The take folder goes at logout: a kept take moves to the data folder.
    // Where it cannot, it stays where it is and the entry names it there.
    std::string moved;
    if (!entry.take.empty()) {
        if (auto kept = audio::keep_take(entry.take); !kept) {
            std::fprintf(stderr, "historial: %s; se queda en su sitio\n", kept.error().c_str());
        } else if (*kept != entry.take) {
            moved = entry.take = *kept;
        }
    }
    entry.at_ms = now_ms();
    listing->entries.insert(listing->entries.begin(), std::move(entry));
    auto kept = keep(file, std::move(*listing), limit);
    // Not kept after all: the caller deletes the take where it was, so the
    // copy no entry names goes here.
    if (!kept && !moved.empty()) (void)audio::discard_take(moved);
    return kept;
}

Result<Listing> set_history_limit(const fs::path& file, std::uint32_t limit) {
    if (limit > max_limit) return Result<Listing>::failure(limit_error(limit));
    std::lock_guard lock(history_lock);
    auto listing = load(file);
    if (!listing) return listing;
    if (limit > 0 && listing->entries.size() <= limit) return listing;  // nothing to trim: no write
    return keep(file, std::move(*listing), limit);
}

Result<Listing> clear_history(const fs::path& file) {
    std::lock_guard lock(history_lock);
    auto listing = load(file);
    if (!listing) return listing;
    return keep(file, std::move(*listing), 0);
}

Result<Listing> remove_from_history(const fs::path& file, const std::string& take) {
    std::lock_guard lock(history_lock);
    auto listing = load(file);
    if (!listing || take.empty()) return listing;
    std::vector<Entry> gone;
    auto& entries = listing->entries;
    for (auto it = entries.begin(); it != entries.end();) {
        if (it->take == take) {
            gone.push_back(std::move(*it));
            it = entries.erase(it);
        } else {
            ++it;
        }
    }
    if (gone.empty()) return listing;
    // The rest as it is; none left: no file.
    const auto rest = static_cast<std::uint32_t>(entries.size());
    return keep(file, std::move(*listing), rest, std::move(gone));
}

std::function<bool(const std::string&)> keeps_take() {
    const auto every = [](const std::string&) { return true; };
    auto file = history_file();
    if (!file) return [](const std::string&) { return false; };
    std::lock_guard lock(history_lock);
    auto content = read_content(*file);
    if (!content) return every;
    if (!*content) return [](const std::string&) { return false; };
    auto entries = parse(**content);
    if (!entries) return every;
    std::set<std::string> takes;
    for (const Entry& e : *entries) {
        if (!e.take.empty()) takes.insert(e.take);
    }
    return [takes = std::move(takes)](const std::string& path) { return takes.contains(path); };
}

}  // namespace quedra::history
