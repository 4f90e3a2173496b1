#pragma once

// bench_accuracy's command line and the takes it chooses from the manifest.

#include <string>
#include <variant>
#include <vector>

#include "accuracy_corpus.hpp"
#include "sys/result.hpp"

namespace quedra::bench {

// The command line's settings; what it leaves out keeps these defaults.
struct Options {
    std::string corpus;
    std::string models;  // by default the developers' model cache (default_models_dir)
    std::vector<std::string> model_names{"tiny", "base"};
    std::vector<std::string> langs{"es", "ca", "en", "fr", "it", "de"};
    std::vector<std::string> mode_names;  // the modes to run; empty: every one
    bool full = false;
    int live_check = 0;  // takes also recognised by the app itself in real time
};

// $QUEDRA_REAL_MODELS (bench/run sets it to what scripts/fetch-models
// prints), else $QUEDRA_MODEL_CACHE/models, else
// $XDG_CACHE_HOME/quedra-dev/models, else ~/.cache/quedra-dev/models: where
// scripts/fetch-models puts the models.
std::string default_models_dir();

// Reads --corpus DIR (by default $QUEDRA_CORPUS_DIR, which bench/run sets),
// --models DIR, --model a,b (by default `default_models`, else Options'
// own), --lang a,b, --modes a,b, --full and --live-check N. Fails naming an
// unknown or incomplete argument.
Result<Options> parse_options(int argc, char** argv,
                              const std::vector<std::string>& default_models = {});

// A corpus benchmark's start: the options parse_options reads, or the exit
// status `program` ends with, having said why (2 for a wrong command line;
// 0 for a run naming no corpus, printed as skipped).
std::variant<Options, int> options_or_exit(const char* program, int argc, char** argv,
                                           const std::vector<std::string>& default_models = {});

// The takes to run, copied from the manifest (accuracy.cpp's header says
// which). A non-speech clip has no language: it is given one, and an id
// naming it, for each language it is recognised in: every chosen one with
// --full, else one of them, each clip the next (the manifest's order).
std::vector<Take> chosen_takes(const std::vector<Take>& manifest, const Options& options);

}  // namespace quedra::bench
