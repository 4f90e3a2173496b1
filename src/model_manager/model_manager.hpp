#pragma once

// The speech-model files: the catalogue's model names and their engines, where their files live,
// how a file is checked, and how a missing or damaged one is downloaded.
//
// Files live in <data directory>/quedra/models, the data directory being
// $XDG_DATA_HOME, else $HOME/.local/share. They are downloaded from
// <base URL>/ggml-<name>.bin; the base URL is the public whisper.cpp model
// repository on the Hugging Face hub (on the hub mirror HF_ENDPOINT names,
// as the hub's own clients do) unless QUEDRA_MODEL_BASE_URL names a mirror
// of the files themselves, which wins. A mirror's files are held to the same
// SHA-1 as the repository's. Parakeet v3's file is made here from NVIDIA's
// published weights (see conversion_source), fetched from the hub.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sys/result.hpp"

namespace quedra::model_manager {

// The recogniser a model's file is for.
enum class Engine { whisper, parakeet };

// A model of the catalogue. Names are what the settings store: the first
// five and Parakeet's keep their files for ever.
struct CatalogueEntry {
    std::string_view name;  // the file is ggml-<name>.bin
    std::uint64_t size;     // expected bytes; see accepted_size_range
    std::string_view sha1;  // of the published file, lowercase hex
    Engine engine = Engine::whisper;
    std::string_view family;    // "tiny" … "large-v3-turbo", "parakeet"
    bool english_only = false;  // a ".en" file: English speech only
    // Seconds a 5 s dictation takes with the model held, on a 2-core
    // machine (release build, two threads), as the benchmarks measured it;
    // nothing where no benchmark did.
    std::optional<double> estimate_for_5s = std::nullopt;
};

// Every model of the catalogue, grouped by engine and family.
std::span<const CatalogueEntry> catalogue_entries();

// The languages a model recognises (ISO 639-1): empty for every language,
// nothing for a name outside the catalogue.
std::optional<std::span<const std::string_view>> languages_of(const std::string& name);

// The engine of a catalogue model, or nothing for a name outside it.
std::optional<Engine> engine_of(const std::string& name);

// "Whisper" or "Parakeet", as the window and the messages name them.
std::string_view engine_name(Engine engine);

// Whether the model recognises speech in `language` (an ISO 639-1 code, e.g.
// "ca"). Whisper's multilingual models cover every language the window
// offers, its ".en" files English only; Parakeet v3 covers 25 European
// languages, Catalan not among them. An empty or "auto"
// language is always covered (the model chooses it).
bool covers_language(const std::string& name, const std::string& language);

// The expected size of a model's file, or nothing for a name outside the
// catalogue. Names are compared byte for byte.
std::optional<std::uint64_t> expected_size_bytes(const std::string& name);

// The SHA-1 of a model's published file (lowercase hex), or nothing for a
// name outside the catalogue. A download must match it before it is used.
std::optional<std::string> expected_sha1(const std::string& name);

// The accepted file sizes of a model: 95 % to 105 % of its expected size,
// both rounded down and both inclusive.
struct SizeRange {
    std::uint64_t min;
    std::uint64_t max;
};
std::optional<SizeRange> accepted_size_range(const std::string& name);

// The model file's path. Creates the models directory (and its parents) on
// every call, also when the file exists.
Result<std::filesystem::path> model_path(const std::string& name);

// Whether the file has the model's accepted size and starts with the ggml
// model magic. For a name outside the catalogue: whether the file exists.
// Never fails: every problem answers false.
bool validate_model_file(const std::filesystem::path& path, const std::string& name);

// Whether the model's file is present and valid, and not known to differ
// from the published file or used as it is after a failed download (see
// ensure_model): ensure_model will then not download. Cheap: a size query, a
// 4-byte read and the remembered check. Never fails.
bool is_model_ready(const std::string& name);

// Whether the model's file, as it is now, was hashed and found to be the
// published one. Cheap, as is_model_ready.
bool is_model_verified(const std::string& name);

// The path of the model's file once it is found to be the published one,
// hashing it when its size or modification time changed since its last
// check. Never downloads. Blocks for the hash: run it on a worker for
// blocking work.
Result<std::filesystem::path> verified_model(const std::string& name);

// The download's base URL (without the trailing "/ggml-<name>.bin").
std::string model_base_url();

// Whether QUEDRA_MODEL_BASE_URL names a mirror of the model files themselves.
bool uses_file_mirror();

// A file a model's own file is made from, where the model's repository
// publishes its weights in another layout than the engine's.
struct SourceFile {
    std::string name;
    std::uint64_t size;
    std::string sha1;  // lowercase hex
};
struct Source {
    std::string repository;  // on the hub, e.g. "nvidia/parakeet-tdt-0.6b-v3"
    std::vector<SourceFile> files;
};

// Parakeet v3 is published by NVIDIA as Hugging Face transformers weights
// (config, processor, tokenizer and safetensors): its file is converted from
// them (convert/hf_parakeet.hpp) in half precision, deterministically, and
// the result is held to the catalogue's SHA-1 like any download. Nothing for
// a model whose file is published as it is. A file mirror
// (QUEDRA_MODEL_BASE_URL) serves the made file itself.
std::optional<Source> conversion_source(const std::string& name);

// The address of a file of a hub repository: <hub>/<repository>/resolve/main/<file>.
std::string hub_file_url(const std::string& repository, const std::string& file);

// Bytes written so far and the body's announced length, when known. Called on
// the downloading thread at most every 100 ms, plus once with the last byte.
using DownloadProgress =
    std::function<void(std::uint64_t received, std::optional<std::uint64_t> total)>;

// Limits of one download. The defaults are the production limits; tests pass
// shorter ones.
struct DownloadLimits {
    long connect_timeout_s = 30;
    long total_timeout_s = 1800;
    long max_redirects = 5;
    // After a failed download the file present is used as it is, without a
    // new request, for this long (while it stays unchanged): a network that
    // swallows connections would otherwise cost every dictation the connect
    // time-out.
    std::chrono::steady_clock::duration retry_after = std::chrono::minutes(10);
    // False when the user asked for the download: its failure is then the
    // answer, and a file used as it is is downloaded again at once.
    bool use_as_is = true;
};

// The path of the published model file, downloading it first when it is
// missing or another file. May run for many minutes; call it on a worker for
// blocking work.
//
// A file present at the path is hashed before its first use and again
// whenever its size or modification time changed: the last check is
// remembered beside it in ggml-<name>.bin.sha1, so the usual call costs a
// stat and a small read. A file with another SHA-1 than the catalogue's
// (damaged, cut short, or a model the user copied in) stays where it is
// while the published file is downloaded to ggml-<name>.bin.part beside it;
// only when the transfer ended with the announced length and the .part has
// the accepted size, the magic and the catalogue's SHA-1 is it synced and
// renamed into place, the replaced file kept as ggml-<name>.bin.bad. When
// that download fails, the file present is used as it is if the model
// reader accepts it (so the user still dictates, offline too; the download
// is tried again after DownloadLimits::retry_after); otherwise the call fails with both
// reasons and the file stays. A .part left by an interrupted download is
// resumed with a range request, or started again when the server does not
// honour ranges; one that fails the checks is deleted. One download per
// model at a time: in this process a second caller waits for the first
// one's result; across processes the first holds an advisory lock (flock)
// on ggml-<name>.bin.lock and the others wait for it.
Result<std::filesystem::path> ensure_model(const std::string& name,
                                           const DownloadProgress& progress = {},
                                           const DownloadLimits& limits = {});

// Whether this process is downloading (or converting) the model now.
bool is_downloading(const std::string& name);

// Removes the model's file and the files beside it that are its own (its
// remembered check .sha1, a replaced .bad, an unfinished .part, its .lock and,
// for a converted model, its <name>.source folder). Fails, removing nothing,
// while the model is being downloaded here or in another process
// ("el modelo X se está descargando…"); no download of it starts meanwhile.
// Whoever holds the model loaded frees it first. A model without files is
// deleted already.
Status delete_model(const std::string& name);

// For quitting: every download in progress or waiting stops within about a
// second, failing with "descarga del modelo <name> cancelada" and keeping its
// .part for the next start to resume; later calls that would download fail
// the same way at once. A model already present is still answered. Safe from
// any thread, any number of times; it cannot be undone.
void abort_downloads();

}  // namespace quedra::model_manager
