/*
 * Keeps the recent recognition timings of each model in a JSON file and turns them into one
 * figure, the wait for a 5 s dictation. Adding a sample reads the whole record, appends to one
 * model's list, drops the oldest beyond the limit and writes everything back, all under one mutex.
 * The helpers ending in _locked rely on their caller holding that mutex, which is not recursive.
 * Trouble with the file goes to stderr and is not reported to the caller.
 */
#include "transcribe/speed_record.hpp"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>

#include <nlohmann/json.hpp>

#include "sys/xdg.hpp"

namespace quedra::transcribe {

namespace fs = std::filesystem;

namespace {

// One record changes at a time in this process (read, add, write).
std::mutex record_mutex;

void log_problem(const std::string& line) {
    std::fprintf(stderr, "[speed_record] %s\n", line.c_str());
    std::fflush(stderr);
}

// Infinity would pass both comparisons, so finiteness is tested too; the JSON library writes such
// numbers as null, which parse refuses. A take of exactly 1.0 s is usable.
bool usable(const SpeedSample& s) {
    return std::isfinite(s.audio_seconds) && std::isfinite(s.seconds) &&
           s.audio_seconds >= shortest_sampled_take && s.seconds > 0;
}

// The record's models, or nothing when `text` is not a record:
// {"models": {"<name>": [{"audio": seconds, "took": seconds}, ...]}}.
std::optional<std::map<std::string, std::vector<SpeedSample>>> parse(const std::string& text) {
    // With exceptions off, malformed text gives a discarded value instead of a throw.
    const auto json = nlohmann::json::parse(text, nullptr, false);
    if (json.is_discarded() || !json.is_object()) return std::nullopt;
    const auto models = json.find("models");
    if (models == json.end() || !models->is_object()) return std::nullopt;
    std::map<std::string, std::vector<SpeedSample>> record;
    for (const auto& [name, samples] : models->items()) {
        if (!samples.is_array()) return std::nullopt;
        auto& kept = record[name];
        for (const auto& s : samples) {
            // Presence is tested before s["audio"], since reading a missing key of a const object
            // is undefined. One bad entry rejects the whole record.
            if (!s.is_object() || !s.contains("audio") || !s.contains("took") ||
                !s["audio"].is_number() || !s["took"].is_number())
                return std::nullopt;
            const SpeedSample sample{s["audio"].get<double>(), s["took"].get<double>()};
            // Raising shortest_sampled_take makes existing files that hold shorter takes count as
            // damaged.
            if (!usable(sample)) return std::nullopt;
            kept.push_back(sample);
        }
    }
    return record;
}

std::map<std::string, std::vector<SpeedSample>> read_locked(const fs::path& file) {
    std::error_code error;
    if (!fs::exists(file, error)) return {};
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    // A failed open ends here as well; an empty file gets through but fails in parse.
    if (in && !in.bad()) {
        if (auto record = parse(text.str())) return *record;
    }
    // Unreadable or damaged: moved aside, so that the next sample starts a
    // new record and the old one can still be looked at.
    const fs::path aside = fs::path(file) += ".damaged";
    fs::rename(file, aside, error);
    log_problem(
        "el registro de velocidad " + file.string() + " no se puede leer; " +
        (error ? "se reemplaza (" + error.message() + ")" : "se aparta a " + aside.string()));
    if (error) fs::remove(file, error);
    return {};
}

void write_locked(const fs::path& file,
                  const std::map<std::string, std::vector<SpeedSample>>& record) {
    nlohmann::json models = nlohmann::json::object();
    for (const auto& [name, samples] : record) {
        // Assigned an array first, so that a model without samples is written as [] and not null,
        // which parse would refuse.
        auto& list = models[name] = nlohmann::json::array();
        for (const auto& s : samples)
            list.push_back({{"audio", s.audio_seconds}, {"took", s.seconds}});
    }
    const std::string text = nlohmann::json{{"models", models}}.dump() + "\n";
    std::error_code error;
    fs::create_directories(file.parent_path(), error);
    // Beside the record, so the rename stays within one file system; the process id keeps two
    // processes off the same temporary file.
    const fs::path temporary = fs::path(file) += ".tmp-" + std::to_string(::getpid());
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << text;
        // Flushing brings out a write error, such as a full disk, while the old record is still in
        // place.
        if (!out.flush()) {
            out.close();
            fs::remove(temporary, error);
            log_problem("no se pudo escribir " + temporary.string() + "; la muestra se pierde");
            return;
        }
    }
    fs::rename(temporary, file, error);
    if (error) {
        log_problem("no se pudo renombrar " + temporary.string() + ": " + error.message() +
                    "; la muestra se pierde");
        fs::remove(temporary, error);
    }
}

}  // namespace

std::optional<double> seconds_for_5s(const std::vector<SpeedSample>& samples) {
    std::vector<double> rates;
    for (const auto& s : samples) {
        // Rates of 0.5, 0.25 and 0.4 sort to a median of 0.4, so the answer is 2 s.
        if (usable(s)) rates.push_back(s.seconds / s.audio_seconds);
    }
    if (rates.empty()) return std::nullopt;
    std::sort(rates.begin(), rates.end());
    const std::size_t middle = rates.size() / 2;
    // An even count averages the two middle rates: 0.25 and 0.5 give 0.375, so 1.875 s.
    const double median =
        rates.size() % 2 == 1 ? rates[middle] : (rates[middle - 1] + rates[middle]) / 2;
    return median * 5;
}

std::optional<fs::path> speed_record_path() {
    const auto data = sys::data_home();
    if (!data) return std::nullopt;
    return *data / "quedra" / "model_speed.json";
}

std::map<std::string, std::vector<SpeedSample>> read_speed_record(const fs::path& file) {
    std::lock_guard lock(record_mutex);
    return read_locked(file);
}

void record_speed(const fs::path& file, const std::string& model, SpeedSample sample) {
    if (!usable(sample) || model.empty()) return;
    std::lock_guard lock(record_mutex);
    auto record = read_locked(file);
    auto& samples = record[model];
    samples.push_back(sample);
    // With 21 samples this erases the first; the size test keeps end() - 20 from falling before
    // begin().
    if (samples.size() > speed_samples_kept)
        samples.erase(samples.begin(),
                      samples.end() - static_cast<std::ptrdiff_t>(speed_samples_kept));
    write_locked(file, record);
}

void record_speed(const std::string& model, SpeedSample sample) {
    if (const auto file = speed_record_path()) record_speed(*file, model, sample);
}

std::map<std::string, double> measured_seconds_for_5s() {
    std::map<std::string, double> figures;
    const auto file = speed_record_path();
    if (!file) return figures;
    // The record comes back as a copy, so the medians are computed with the mutex released.
    for (const auto& [name, samples] : read_speed_record(*file)) {
        if (const auto figure = seconds_for_5s(samples)) figures[name] = *figure;
    }
    return figures;
}

}  // namespace quedra::transcribe
