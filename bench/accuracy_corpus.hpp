#pragma once

// The speech corpus bench_accuracy reads: bench/corpus/make-corpus's
// manifest, and the vocabulary prompt of each language.

#include <string>
#include <vector>

#include "sys/result.hpp"

namespace quedra::bench {

// One row of OUT_DIR/manifest.tsv.
struct Take {
    std::string file;  // absolute, or made so from the corpus folder
    std::string id, lang, voice, speed;
    std::string noise;  // clean, low or high
    std::string kind;   // speech, or nonspeech:{what}
    std::string text;   // what was said; empty for non-speech

    bool is_speech() const { return kind == "speech"; }
};

// The manifest's rows. Columns are found by the names of its header line
// (file, id, lang, voice, speed, noise, kind, text); without one they are
// taken in that order. Fails on a missing file or column.
Result<std::vector<Take>> read_manifest(const std::string& corpus_dir);

// A fixed list of the corpus's proper names in `lang` (the people and
// places its sentences name), to be given as the vocabulary prompt; "" for
// a language it has none for.
std::string vocabulary_of(const std::string& lang);

}  // namespace quedra::bench
