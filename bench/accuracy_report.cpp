/*
 * Turns a flat list of outcomes into Markdown tables. One pass adds up each outcome: flaws by
 * mode, and for speech also errors and times by language and mode. The tables and guard verdicts
 * are then printed from those sums. Only the lists of single answers, and of the takes behind a
 * failing guard, go back to the outcomes, since the sums no longer know their takes. Every outcome
 * needs a non-null take and a mode that is a valid index into the modes, because both are used
 * unchecked.
 */
#include "accuracy_report.hpp"

#include <algorithm>
#include <map>

#include "text_errors.hpp"
#include "whisper/transcribe_file.hpp"

namespace quedra::bench {

using accuracy::char_errors;
using accuracy::contains_words_of;
using accuracy::Errors;
using accuracy::word_errors;

namespace {

// A prompt is echoed when the answer holds this many of its words in a row
// (a list of names never comes out of real speech three in a row).
constexpr std::size_t echo_words = 3;
constexpr std::size_t worst_shown = 4;

// Sums for one language in one mode, over speech takes only. Percentages are asked of the summed
// Errors, not averaged over takes.
struct Tally {
    Errors words, chars;
    double seconds = 0, all_seconds = 0;
    int takes = 0, failed = 0;
};

// Counts for one mode over all languages together. The speech and nonspeech totals serve as
// denominators in the hallucinations table.
struct Flaws {
    int nonspeech = 0, nonspeech_with_text = 0;
    int speech = 0, repeated = 0, echoes = 0;
};

// Without a prompt nothing can be echoed. With one, any text on a non-speech clip counts, while a
// speech answer needs a run of echo_words prompt words, since a single name may really have been
// spoken.
bool is_echo(const Outcome& o) {
    if (o.prompt.empty()) return false;
    if (!o.take->is_speech()) return !o.text.empty();
    return contains_words_of(o.text, o.prompt, echo_words);
}

// A dash keeps a language without takes from reading as a perfect 0.0.
std::string figure(const Tally& t) {
    if (t.takes == 0) return "–";
    char cell[64];
    std::snprintf(cell, sizeof cell, "%.1f / %.1f", t.words.percent(), t.chars.percent());
    return cell;
}

// The zero check also avoids a division by zero. 3 seconds over 4 takes give "0.75".
std::string mean_seconds(double seconds, int takes) {
    if (takes == 0) return "–";
    char cell[32];
    std::snprintf(cell, sizeof cell, "%.2f", seconds / takes);
    return cell;
}

// An unknown name gives modes.size(), which callers must test for before indexing with it.
std::size_t mode_index(const std::vector<ModeInfo>& modes, const std::string& name) {
    for (std::size_t m = 0; m < modes.size(); ++m)
        if (modes[m].name == name) return m;
    return modes.size();
}

// Ranks takes by how many more word edits `mode` made than `against`. The two answers are paired
// by the address of their Take, so both modes' outcomes must point at the same Take objects.
void print_worst(std::FILE* out, const std::vector<Outcome>& outcomes, const std::string& lang,
                 std::size_t mode, std::size_t against, const std::vector<ModeInfo>& modes) {
    struct Loss {
        long more_edits;
        const Outcome* ours;
        const Outcome* theirs;
    };
    std::map<const Take*, const Outcome*> reference;
    for (const auto& o : outcomes)
        if (o.mode == against && o.take->lang == lang && o.take->is_speech())
            reference[o.take] = &o;
    std::vector<Loss> losses;
    for (const auto& o : outcomes) {
        if (o.mode != mode || o.take->lang != lang || !o.take->is_speech()) continue;
        const auto found = reference.find(o.take);
        if (found == reference.end()) continue;
        // Converted to signed before subtracting. These are edit counts, not rates, so a long take
        // can outrank a short one that went worse in proportion. A failed answer has empty text
        // and is scored as such.
        const long ours = static_cast<long>(word_errors(o.take->text, o.text).edits);
        const long theirs = static_cast<long>(word_errors(o.take->text, found->second->text).edits);
        if (ours > theirs) losses.push_back({ours - theirs, &o, found->second});
    }
    // Stable, so takes with equal losses stay in the order of the outcomes.
    std::stable_sort(losses.begin(), losses.end(),
                     [](const Loss& a, const Loss& b) { return a.more_edits > b.more_edits; });
    if (losses.size() > worst_shown) losses.resize(worst_shown);
    std::fprintf(out, "  - the takes %s lost most against %s:\n", modes[mode].name.c_str(),
                 modes[against].name.c_str());
    for (const auto& loss : losses) {
        const Take& take = *loss.ours->take;
        std::fprintf(out, "    - %s (voice %s, speed %s, noise %s): %ld more word edits\n",
                     take.id.c_str(), take.voice.c_str(), take.speed.c_str(), take.noise.c_str(),
                     loss.more_edits);
        std::fprintf(out, "      reference:   %s\n", take.text.c_str());
        // The strings built here live until the call returns, so their c_str() pointers stay valid
        // while it prints.
        std::fprintf(out, "      %-12s %s\n", (modes[mode].name + ":").c_str(),
                     loss.ours->failed ? ("(failed: " + loss.ours->error + ")").c_str()
                                       : loss.ours->text.c_str());
        std::fprintf(out, "      %-12s %s\n", (modes[against].name + ":").c_str(),
                     loss.theirs->text.c_str());
    }
}

}  // namespace

void print_report(std::FILE* out, const std::string& model, const std::vector<std::string>& langs,
                  const std::vector<ModeInfo>& modes, const std::vector<Outcome>& outcomes,
                  const std::vector<Guard>& guards, const std::set<std::string>& uncovered) {
    const auto label = [&](const std::string& lang) {
        if (lang.empty()) return std::string("all");
        return uncovered.contains(lang) ? lang + " (not a language of the model)" : lang;
    };
    // [lang][mode]; the language "" sums them all.
    std::map<std::string, std::vector<Tally>> tallies;
    std::vector<Flaws> flaws(modes.size());
    for (const auto& o : outcomes) {
        Flaws& f = flaws[o.mode];
        if (!o.take->is_speech()) {
            ++f.nonspeech;
            if (!o.text.empty()) ++f.nonspeech_with_text;
        } else {
            ++f.speech;
            if (whisper::repeats_a_phrase(o.text)) ++f.repeated;
            // Each speech outcome is added twice: a Spanish one in mode 1 goes to tallies["es"][1]
            // and tallies[""][1]. The "" row therefore also includes languages missing from
            // `langs`.
            for (const std::string& lang : {o.take->lang, std::string()}) {
                auto& row = tallies[lang];
                row.resize(modes.size());
                Tally& t = row[o.mode];
                t.words += word_errors(o.take->text, o.text);
                t.chars += char_errors(o.take->text, o.text);
                t.seconds += o.seconds;
                t.all_seconds += o.all_seconds;
                ++t.takes;
                if (o.failed) ++t.failed;
            }
        }
        // Outside the branch because both kinds can echo, hence the speech + nonspeech denominator
        // below.
        if (is_echo(o)) ++f.echoes;
    }
    // Returns a copy with one entry per mode. A language no take had gets zeroed tallies, so its
    // row prints as dashes instead of being indexed out of range.
    const auto row_of = [&](const std::string& lang) {
        auto& row = tallies[lang];
        row.resize(modes.size());
        return row;
    };

    std::fprintf(out, "\n### %s: WER / CER (%%)\n\n| lang | takes |", model.c_str());
    for (const auto& m : modes) std::fprintf(out, " %s |", m.name.c_str());
    std::fprintf(out, "\n|---|---|");
    for (std::size_t m = 0; m < modes.size(); ++m) std::fprintf(out, "---|");
    std::fprintf(out, "\n");
    std::vector<std::string> rows = langs;
    rows.emplace_back();
    for (const auto& lang : rows) {
        const auto row = row_of(lang);
        // The takes column is read from the first mode alone.
        std::fprintf(out, "| %s | %d |", label(lang).c_str(), row.empty() ? 0 : row[0].takes);
        for (const auto& t : row) std::fprintf(out, " %s |", figure(t).c_str());
        std::fprintf(out, "\n");
    }

    std::fprintf(out,
                 "\n%s: mean seconds per speech take (cli: the whole process, model load "
                 "included; app-pauses: the recognition left at release, then in brackets "
                 "every part's)\n\n| lang |",
                 model.c_str());
    for (const auto& m : modes) std::fprintf(out, " %s |", m.name.c_str());
    std::fprintf(out, "\n|---|");
    for (std::size_t m = 0; m < modes.size(); ++m) std::fprintf(out, "---|");
    std::fprintf(out, "\n");
    for (const auto& lang : rows) {
        std::fprintf(out, "| %s |", label(lang).c_str());
        for (const auto& t : row_of(lang)) {
            // The bracketed mean appears only when more was recognised than the wait at release;
            // 1e-9 absorbs rounding in the sums. With 4 takes, 2 s and 6 s give "0.50 (1.50)".
            std::string cell = mean_seconds(t.seconds, t.takes);
            if (t.all_seconds > t.seconds + 1e-9)
                cell += " (" + mean_seconds(t.all_seconds, t.takes) + ")";
            std::fprintf(out, " %s |", cell.c_str());
        }
        std::fprintf(out, "\n");
    }

    std::fprintf(out,
                 "\n%s: hallucinations (non-speech clips with text; speech answers repeating "
                 "a phrase; answers echoing the prompt, or any text on non-speech with it)\n\n"
                 "| mode | non-speech with text | repeated phrase | prompt echo | failed |\n"
                 "|---|---|---|---|---|\n",
                 model.c_str());
    const auto all = row_of("");
    for (std::size_t m = 0; m < modes.size(); ++m) {
        const Flaws& f = flaws[m];
        const std::string echoes =
            modes[m].has_vocabulary
                ? std::to_string(f.echoes) + "/" + std::to_string(f.speech + f.nonspeech)
                : "–";
        std::fprintf(out, "| %s | %d/%d | %d/%d | %s | %d |\n", modes[m].name.c_str(),
                     f.nonspeech_with_text, f.nonspeech, f.repeated, f.speech, echoes.c_str(),
                     all[m].failed);
    }

    // Lists each outcome at most once, a failure ahead of any other reason.
    for (const auto& o : outcomes) {
        if (o.failed) {
            std::fprintf(out, "- %s failed on %s: %s\n", modes[o.mode].name.c_str(),
                         o.take->id.c_str(), o.error.c_str());
        } else if ((!o.take->is_speech() && !o.text.empty()) || is_echo(o)) {
            std::fprintf(out, "- %s on %s: \"%s\"\n", modes[o.mode].name.c_str(),
                         o.take->id.c_str(), o.text.c_str());
        }
    }

    if (guards.empty()) return;
    std::fprintf(out, "\n%s: guards\n\n", model.c_str());
    for (const auto& lang : langs) {
        const auto row = row_of(lang);
        std::string line = "- " + lang + ":";
        std::vector<std::pair<std::size_t, std::size_t>> failing;
        for (const auto& g : guards) {
            // The size tests come first in the condition below, so row is never indexed with a
            // mode that was not run. Such a guard is left out, as is one without takes in this
            // language.
            const std::size_t m = mode_index(modes, g.mode);
            const std::size_t a = mode_index(modes, g.against);
            if (m == modes.size() || a == modes.size() || row[m].takes == 0 || row[a].takes == 0)
                continue;
            const double ours = row[m].words.percent(), theirs = row[a].words.percent();
            // With 8.0 against and a slack of 1.0, 9.0 passes and 9.1 fails; 1e-9 keeps rounding
            // from failing an exact tie.
            const bool ok = ours <= theirs + g.slack + 1e-9;
            char text[160];
            std::snprintf(text, sizeof text, " %s %.1f ≤ %s %.1f + %.1f → %s;", g.mode.c_str(),
                          ours, g.against.c_str(), theirs, g.slack, ok ? "ok" : "FAILS");
            line += text;
            if (!ok) failing.emplace_back(m, a);
        }
        // Drops the last guard's semicolon, or the colon after the language when every guard was
        // left out.
        line.pop_back();
        std::fprintf(out, "%s\n", line.c_str());
        // Held back until the guard line is out, so the indented lists fall under it.
        for (const auto& [m, a] : failing) print_worst(out, outcomes, lang, m, a, modes);
    }
}

}  // namespace quedra::bench
