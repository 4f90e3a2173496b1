/*
 * Settles what a bench run works on: the environment gives defaults, the command line overrides
 * them, and chosen_takes then narrows the manifest to the takes those options ask for.
 * options_or_exit wraps the parsing for a main function, answering either options with a corpus
 * set or the exit status to return. Whether the folders, models or modes exist is not checked
 * here.
 */
#include "accuracy_options.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <set>

namespace quedra::bench {

namespace fs = std::filesystem;

namespace {

// Empty items are dropped, so "tiny,,base," gives tiny and base, and an empty list gives no items.
// After the last item start is size() + 1, which ends the loop.
std::vector<std::string> split_commas(const std::string& list) {
    std::vector<std::string> items;
    std::size_t start = 0;
    while (start <= list.size()) {
        std::size_t end = list.find(',', start);
        if (end == std::string::npos) end = list.size();
        if (end > start) items.push_back(list.substr(start, end - start));
        start = end + 1;
    }
    return items;
}

// The default run's sentences, one of each kind that recognition meets (a
// message, a question, names, numbers, a long one), three of them with a
// pause inside, and the speed each is taken at.
struct DefaultSentence {
    int number;
    // Compared as text with the manifest's cell, so "150.0" would not match "150".
    const char* speed;
};
constexpr DefaultSentence default_sentences[] = {
    {4, "150"}, {7, "190"}, {12, "150"}, {16, "190"}, {19, "150"}};

// Whether the default run takes this speech take: the sentences above,
// clean, and the human sample.
bool is_default_speech(const Take& take) {
    // Comes before the other tests, so the human sample needs no matching number, speed or noise;
    // chosen_takes still filters it by language.
    if (take.voice == "human") return true;
    // Reads the digits after the id's first dash: an id such as es-04-x gives 4. Without a dash,
    // find's npos plus 1 wraps to 0 and the whole id is read; an id with no number there gives 0,
    // which matches no default sentence.
    const int number = std::atoi(take.id.substr(take.id.find('-') + 1).c_str());
    return take.noise == "clean" &&
           std::any_of(std::begin(default_sentences), std::end(default_sentences),
                       [&](const DefaultSentence& s) {
                           return s.number == number && take.speed == s.speed;
                       });
}

}  // namespace

// A variable that is set but empty counts as unset. QUEDRA_REAL_MODELS names the folder of models
// itself, while the others name a place above it and get the rest of the path appended.
std::string default_models_dir() {
    if (const char* dir = std::getenv("QUEDRA_REAL_MODELS"); dir && *dir) return dir;
    if (const char* dir = std::getenv("QUEDRA_MODEL_CACHE"); dir && *dir)
        return (fs::path(dir) / "models").string();
    if (const char* dir = std::getenv("XDG_CACHE_HOME"); dir && *dir)
        return (fs::path(dir) / "quedra-dev/models").string();
    // With HOME unset the result is a relative path, looked up from the working directory.
    const char* home = std::getenv("HOME");
    return (fs::path(home ? home : "") / ".cache/quedra-dev/models").string();
}

Result<Options> parse_options(int argc, char** argv,
                              const std::vector<std::string>& default_models) {
    Options options;
    if (!default_models.empty()) options.model_names = default_models;
    options.models = default_models_dir();
    // Read before the arguments, so that --corpus replaces it.
    if (const char* dir = std::getenv("QUEDRA_CORPUS_DIR"); dir && *dir) options.corpus = dir;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // An option given last without its value fails every test below and ends as the
        // "incomplete" failure. The value is taken as it stands, so "--corpus --full" names a
        // folder called --full.
        const bool has_value = i + 1 < argc;
        if (arg == "--full") {
            options.full = true;
        } else if (arg == "--corpus" && has_value) {
            options.corpus = argv[++i];
        } else if (arg == "--models" && has_value) {
            options.models = argv[++i];
        } else if (arg == "--model" && has_value) {
            options.model_names = split_commas(argv[++i]);
        } else if (arg == "--lang" && has_value) {
            options.langs = split_commas(argv[++i]);
        } else if (arg == "--modes" && has_value) {
            options.mode_names = split_commas(argv[++i]);
        } else if (arg == "--live-check" && has_value) {
            // Text that is no number and negative counts both become 0, which means no live check.
            options.live_check = std::max(0, std::atoi(argv[++i]));
        } else {
            return Result<Options>::failure("unknown or incomplete argument: " + arg);
        }
    }
    return options;
}

std::vector<Take> chosen_takes(const std::vector<Take>& manifest, const Options& options) {
    const std::set<std::string> langs(options.langs.begin(), options.langs.end());
    std::vector<Take> chosen;
    std::size_t clips = 0;
    for (const auto& take : manifest) {
        if (take.is_speech()) {
            if (langs.contains(take.lang) && (options.full || is_default_speech(take)))
                chosen.push_back(take);
            continue;
        }
        for (std::size_t l = 0; l < options.langs.size(); ++l) {
            // Default clips go round the languages in the order given: with es,ca,en the fourth
            // clip has clips = 3, and 3 % 3 = 0 puts it in es. With --full, 2 clips and 3
            // languages make 6 takes. An empty language list never gets here, so the remainder is
            // not taken by zero.
            if (!options.full && l != clips % options.langs.size()) continue;
            chosen.push_back(take);
            // The copy takes the language it is to be recognised in, and an id that tells the
            // copies apart: kind nonspeech:rain in ca becomes rain-ca.
            chosen.back().lang = options.langs[l];
            chosen.back().id = take.kind.substr(take.kind.find(':') + 1) + "-" + options.langs[l];
        }
        // Counts non-speech rows only, so speech rows in between do not shift the rotation.
        ++clips;
    }
    return chosen;
}

// The int is an exit status: 2 for bad arguments, 0 when there is no corpus to work on.
std::variant<Options, int> options_or_exit(const char* program, int argc, char** argv,
                                           const std::vector<std::string>& default_models) {
    auto options = parse_options(argc, argv, default_models);
    if (!options) {
        std::fprintf(stderr, "%s: %s\n", program, options.error().c_str());
        return 2;
    }
    if (options->corpus.empty()) {
        std::printf(
            "%s: skipped (needs --corpus DIR or QUEDRA_CORPUS_DIR, written by "
            "bench/corpus/make-corpus DIR)\n",
            program);
        return 0;
    }
    return std::move(*options);
}

}  // namespace quedra::bench
