#pragma once

// The catalogue's hash check of a model file, shared by the readiness
// questions and the download. The last check is remembered beside the model
// in ggml-<name>.bin.sha1, one line "<sha1> <size> <mtime in ns>": the file
// as it was when hashed. A file whose size and modification time still match
// that line is not hashed again (hashing "small" takes seconds).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "sys/result.hpp"

namespace quedra::model_manager::verify {

// A file's size and modification time, as the check remembers them.
struct Stamp {
    std::uint64_t size = 0;
    std::int64_t mtime_ns = 0;
    bool operator==(const Stamp&) const = default;
};
std::optional<Stamp> stamp_of(int fd);
std::optional<Stamp> stamp_of(const std::filesystem::path& path);

// The last check of the model file at `model`.
struct Check {
    Stamp stamp;
    std::string sha1;
};
std::filesystem::path check_path(const std::filesystem::path& model);
std::optional<Check> read_check(const std::filesystem::path& model);
// Written to a temporary file and renamed over the old one; a failure only
// costs a hash next time.
void write_check(const std::filesystem::path& model, const Check& check);

// The SHA-1 (lowercase hex) of the open file from its first byte. Stops with
// `cancelled_text` when `cancelled` answers true.
Result<std::string> sha1_of(int fd, const std::function<bool()>& cancelled,
                            const std::string& cancelled_text);

// What the model file at `path` is for the catalogue.
enum class Verdict {
    absent,    // no file
    invalid,   // not the model's size or no ggml magic
    unknown,   // not hashed since it last changed
    mismatch,  // another hash than the catalogue's
    verified,  // the catalogue's hash
};

// Without hashing: what the last check says of the file as it is now.
Verdict remembered_verdict(const std::string& name, const std::filesystem::path& path);

// Hashes the file when the last check does not cover it, and remembers the
// result. Never answers unknown.
Result<Verdict> check_model(const std::string& name, const std::filesystem::path& path,
                            const std::function<bool()>& cancelled,
                            const std::string& cancelled_text);

// Whether the file at `path` is used as it is after a failed download, and
// no new download is due yet (download.cpp).
bool is_used_as_is(const std::string& name, const std::filesystem::path& path);

}  // namespace quedra::model_manager::verify
