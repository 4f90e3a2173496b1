#include "model_manager/model_manager.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string_view>
#include <system_error>

#include "model_manager/verify.hpp"
#include "sys/fd.hpp"
#include "sys/xdg.hpp"

namespace quedra::model_manager {

namespace fs = std::filesystem;

namespace {

// Sizes are the published files' sizes where they are known to the byte,
// else the whisper.cpp models README's "Disk" figure in bytes (MiB and GiB
// of 2^20 and 2^30 bytes); the accepted range (±5 %) holds the real file
// either way. Hashes are the SHA-1 that README lists for each file (and, for
// Parakeet, of the file made here from NVIDIA's weights). The 2-core
// estimates are the release-to-text benchmark's seconds for a 5 s dictation
// with the model held, two threads, release build; for the English-only and
// turbo files, measured on conversions of the same weights (the published
// files cannot be fetched here), the recognition benchmark's figure and the
// app's own 0.2 s around it.
constexpr std::array<CatalogueEntry, 13> catalogue{{
    {"tiny", 77'700'000, "bd577a113a864445d4c299885e0cb97d4ba92b5f", Engine::whisper, "tiny", false,
     0.8},
    {"tiny.en", 78'643'200, "c78c86eb1a8faa21b369bcd33207cc90d64ae9df", Engine::whisper, "tiny",
     true, 1.0},
    {"base", 148'000'000, "465707469ff3a37a2b9b8d8f89f2f99de7299dac", Engine::whisper, "base",
     false, 0.9},
    {"base.en", 148'897'792, "137c40403d78fd54d454da0f9bd998f78703390c", Engine::whisper, "base",
     true, 0.8},
    {"small", 488'000'000, "55356645c2b361a969dfd0ef2c5a50d530afd8d5", Engine::whisper, "small",
     false, 2.4},
    {"small.en", 488'636'416, "db8a495a91d927739e50b3fc1cc4c6b8f6c2d022", Engine::whisper, "small",
     true, 2.4},
    {"medium", 1'530'000'000, "fd9727b6e1217c2f614f9b698455c4ffd82463b4", Engine::whisper, "medium",
     false},
    // The README's "1.5 GiB" (1 610 612 736) would leave the real file
    // (1 533 774 781 bytes; each .en file is some 12 kB larger than its
    // multilingual one) only 0.2 % above the lower bound.
    {"medium.en", 1'533'774'781, "8c30f0e44ce9560643ebd10bbe50cd20eafd3723", Engine::whisper,
     "medium", true},
    {"large-v3", 3'096'000'000, "ad82bf6a9043ceed055076d0fd39f5f186ff8062", Engine::whisper,
     "large-v3", false},
    // The README's "1.1 GiB" is the hub's 1.08 GB: the file has
    // 1 081 140 203 bytes, 8.5 % under 1.1 GiB.
    {"large-v3-q5_0", 1'081'140'203, "e6e2ed78495d403bef4b7cff42ef4aaadcfea8de", Engine::whisper,
     "large-v3", false},
    // 1.5 GiB; the file has 1 624 555 275 bytes (+0.9 %).
    {"large-v3-turbo", 1'610'612'736, "4af2b29d7ec73d781377bfd1758ca957a807e941", Engine::whisper,
     "large-v3-turbo", false, 11.0},
    // 547 MiB; the file has 574 041 195 bytes (+0.1 %).
    {"large-v3-turbo-q5_0", 573'571'072, "e050f7970618a659205450ad97eb95a18d69c9ee",
     Engine::whisper, "large-v3-turbo", false, 14.3},
    {"parakeet-tdt-0.6b-v3", 1'255'897'319, "84de91f2196c8460fadee78ee522623d5ee96d6b",
     Engine::parakeet, "parakeet", false, 1.4},
}};

// The languages Parakeet TDT 0.6B v3 was trained on (ISO 639-1).
constexpr std::array<std::string_view, 25> parakeet_languages{
    "bg", "cs", "da", "de", "el", "en", "es", "et", "fi", "fr", "hr", "hu", "it",
    "lt", "lv", "mt", "nl", "pl", "pt", "ro", "ru", "sk", "sl", "sv", "uk"};

constexpr std::string_view english_only[] = {"en"};

const CatalogueEntry* entry_of(const std::string& name) {
    for (const auto& entry : catalogue) {
        if (entry.name == name) return &entry;
    }
    return nullptr;
}

#ifdef QUEDRA_TEST_HOOKS
// Test builds only: the tests serve generated model files, whose hashes no
// catalogue can know, so QUEDRA_TEST_MODEL_SHA1="name=hex[,name=hex]" names
// them, and QUEDRA_TEST_MODEL_SIZE="name=bytes[,...]" the size of one much
// smaller than its published file. Builds without tests (the packages) have
// no such variables.
std::optional<std::string> test_value(const char* variable, const std::string& name) {
    const char* value = std::getenv(variable);
    if (value == nullptr) return std::nullopt;
    const std::string_view all(value);
    for (std::size_t at = 0; at <= all.size();) {
        const auto comma = std::min(all.find(',', at), all.size());
        const auto item = all.substr(at, comma - at);
        if (const auto eq = item.find('='); eq != item.npos && item.substr(0, eq) == name)
            return std::string(item.substr(eq + 1));
        at = comma + 1;
    }
    return std::nullopt;
}
#endif

// The first four bytes of a whisper.cpp model file, read little-endian.
constexpr std::uint32_t ggml_magic = 0x67676d6c;

// The published files' repository, under the hub's address; HF_ENDPOINT (the
// Hugging Face clients' mirror variable) replaces the address.
constexpr std::string_view default_hub = "https://huggingface.co";
constexpr std::string_view default_repository_path = "/ggerganov/whisper.cpp/resolve/main";

std::string without_trailing_slashes(std::string url) {
    while (!url.empty() && url.back() == '/') url.pop_back();
    return url;
}

bool starts_with_magic(const fs::path& path) {
    const sys::Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file) return false;
    unsigned char bytes[4];
    if (::read(file.get(), bytes, sizeof bytes) != static_cast<ssize_t>(sizeof bytes)) return false;
    // Built byte by byte, so the result does not depend on the host's byte order: the file must
    // begin 6c 6d 67 67. The casts come before the shifts to keep the top byte out of a signed
    // int's sign bit.
    const std::uint32_t magic = std::uint32_t(bytes[0]) | std::uint32_t(bytes[1]) << 8 |
                                std::uint32_t(bytes[2]) << 16 | std::uint32_t(bytes[3]) << 24;
    return magic == ggml_magic;
}

}  // namespace

std::optional<std::uint64_t> expected_size_bytes(const std::string& name) {
#ifdef QUEDRA_TEST_HOOKS
    if (auto hooked = test_value("QUEDRA_TEST_MODEL_SIZE", name)) {
        if (entry_of(name)) return std::strtoull(hooked->c_str(), nullptr, 10);
    }
#endif
    if (const auto* entry = entry_of(name)) return entry->size;
    return std::nullopt;
}

std::optional<Engine> engine_of(const std::string& name) {
    if (const auto* entry = entry_of(name)) return entry->engine;
    return std::nullopt;
}

std::string_view engine_name(Engine engine) {
    return engine == Engine::parakeet ? "Parakeet" : "Whisper";
}

std::span<const CatalogueEntry> catalogue_entries() {
    return catalogue;
}

std::optional<std::span<const std::string_view>> languages_of(const std::string& name) {
    const auto* entry = entry_of(name);
    if (entry == nullptr) return std::nullopt;
    if (entry->english_only) return std::span<const std::string_view>(english_only);
    if (entry->engine == Engine::parakeet)
        return std::span<const std::string_view>(parakeet_languages);
    return std::span<const std::string_view>();
}

bool covers_language(const std::string& name, const std::string& language) {
    if (language.empty() || language == "auto") return true;
    const auto languages = languages_of(name);
    if (!languages || languages->empty()) return true;
    return std::find(languages->begin(), languages->end(), language) != languages->end();
}

std::optional<std::string> expected_sha1(const std::string& name) {
#ifdef QUEDRA_TEST_HOOKS
    if (auto hooked = test_value("QUEDRA_TEST_MODEL_SHA1", name)) return hooked;
#endif
    if (const auto* entry = entry_of(name)) return std::string(entry->sha1);
    return std::nullopt;
}

std::optional<SizeRange> accepted_size_range(const std::string& name) {
    const auto expected = expected_size_bytes(name);
    if (!expected) return std::nullopt;
    // Multiplying first keeps the precision, and the 64-bit type holds the product: "tiny" gives
    // 77,700,000 * 95 / 100 = 73,815,000 up to 81,585,000.
    return SizeRange{*expected * 95 / 100, *expected * 105 / 100};
}

Result<fs::path> model_path(const std::string& name) {
    if (!expected_size_bytes(name)) {
        std::string names;
        for (const auto& entry : catalogue) {
            if (!names.empty()) names += '|';
            names += entry.name;
        }
        return Result<fs::path>::failure("tamaño modelo invalido '" + name + "'. Use: " + names);
    }
    const auto data = sys::data_home();
    if (!data) {
        return Result<fs::path>::failure(
            "no $HOME ni $XDG_DATA_HOME — no sé dónde guardar modelos");
    }
    const fs::path directory = *data / "quedra" / "models";
    std::error_code error;
    fs::create_directories(directory, error);
    if (error) {
        return Result<fs::path>::failure("crear dir modelos " + directory.string() + ": " +
                                         error.message());
    }
    return directory / ("ggml-" + name + ".bin");
}

bool validate_model_file(const fs::path& path, const std::string& name) {
    const auto range = accepted_size_range(name);
    std::error_code error;
    if (!range) return fs::exists(path, error);
    // A missing file is reported through error and answers false; the size is compared before the
    // file is opened.
    const auto size = fs::file_size(path, error);
    if (error) return false;
    if (size < range->min || size > range->max) return false;
    return starts_with_magic(path);
}

bool is_model_ready(const std::string& name) {
    const auto path = model_path(name);
    if (!path) return false;
    const auto verdict = verify::remembered_verdict(name, *path);
    return verdict == verify::Verdict::unknown || verdict == verify::Verdict::verified ||
           verify::is_used_as_is(name, *path);
}

bool is_model_verified(const std::string& name) {
    const auto path = model_path(name);
    return path && verify::remembered_verdict(name, *path) == verify::Verdict::verified;
}

Result<fs::path> verified_model(const std::string& name) {
    auto path = model_path(name);
    if (!path) return path;
    const auto verdict = verify::check_model(name, *path, {}, {});
    if (!verdict) return Result<fs::path>::failure(verdict.error());
    if (*verdict == verify::Verdict::absent)
        return Result<fs::path>::failure("el modelo " + name + " no está descargado");
    if (*verdict != verify::Verdict::verified)
        return Result<fs::path>::failure("el fichero del modelo " + name + " no es el publicado");
    return path;
}

namespace {

std::string hub_url() {
    if (const char* endpoint = std::getenv("HF_ENDPOINT"); endpoint && *endpoint)
        return without_trailing_slashes(endpoint);
    return std::string(default_hub);
}

}  // namespace

bool uses_file_mirror() {
    const char* mirror = std::getenv("QUEDRA_MODEL_BASE_URL");
    return mirror && *mirror;
}

std::string model_base_url() {
    if (uses_file_mirror()) return without_trailing_slashes(std::getenv("QUEDRA_MODEL_BASE_URL"));
    return hub_url() + std::string(default_repository_path);
}

std::string hub_file_url(const std::string& repository, const std::string& file) {
    return hub_url() + "/" + repository + "/resolve/main/" + file;
}

std::optional<Source> conversion_source(const std::string& name) {
    if (engine_of(name) != Engine::parakeet) return std::nullopt;
    Source source{
        "nvidia/parakeet-tdt-0.6b-v3",
        {
            {"config.json", 1'153, "1f7ac2f33439beced42dd2eefe5674b09c3cd374"},
            {"processor_config.json", 392, "f23f77141522b0cec225f8b462491181644fc492"},
            {"tokenizer.json", 1'159'960, "cba04d417cc13d72dea2b86828fc5639c786dfe3"},
            {"model.safetensors", 2'508'311'120, "c07eff173905056a9456cce1969a5b262d94ecda"},
        }};
#ifdef QUEDRA_TEST_HOOKS
    // QUEDRA_TEST_MODEL_SOURCE="file=size:sha1[,...]" replaces the files.
    if (const char* files = std::getenv("QUEDRA_TEST_MODEL_SOURCE"); files && *files) {
        source.files.clear();
        const std::string_view all(files);
        for (std::size_t at = 0; at < all.size();) {
            const auto comma = std::min(all.find(',', at), all.size());
            const std::string item(all.substr(at, comma - at));
            const auto eq = item.find('=');
            const auto colon = item.find(':', eq);
            if (eq != item.npos && colon != item.npos)
                source.files.push_back({item.substr(0, eq),
                                        std::strtoull(item.c_str() + eq + 1, nullptr, 10),
                                        item.substr(colon + 1)});
            at = comma + 1;
        }
    }
#endif
    return source;
}

}  // namespace quedra::model_manager
