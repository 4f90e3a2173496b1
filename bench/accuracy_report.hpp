#pragma once

// bench_accuracy's figures: one model's outcomes in, Markdown tables out.

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "accuracy_corpus.hpp"

namespace quedra::bench {

struct ModeInfo {
    std::string name;             // cli-default, app-fitted+v, …
    bool has_vocabulary = false;  // given the language's vocabulary prompt
};

// What one mode answered for one take.
struct Outcome {
    const Take* take = nullptr;
    std::size_t mode = 0;    // index into the modes
    std::string text;        // the answer; "" when it failed
    std::string prompt;      // the vocabulary prompt given, if any
    double seconds = 0;      // what the user waits for after the take (the release)
    double all_seconds = 0;  // every recognition of the take (parts included)
    int parts = 0;           // app-pauses: parts recognised while the take was recorded
    bool failed = false;
    std::string error;
};

// A figure a mode must keep against another: its WER at most `slack`
// points above the other's in every language.
struct Guard {
    std::string mode, against;
    double slack = 0;
};

// Prints the model's tables: per language the WER / CER of each mode and
// their mean time per take, the hallucinations line per mode, a guard line
// per language, and for each failing guard the takes that lost most against
// the mode it is held to. A language of `uncovered` (one the model was not
// trained on) is marked so in every table.
void print_report(std::FILE* out, const std::string& model, const std::vector<std::string>& langs,
                  const std::vector<ModeInfo>& modes, const std::vector<Outcome>& outcomes,
                  const std::vector<Guard>& guards, const std::set<std::string>& uncovered = {});

}  // namespace quedra::bench
