/*
 * Turns the corpus's tab-separated manifest into Take rows and supplies each language's prompt of
 * names. Which cell holds which field is settled once, at the first non-empty line, and the rows
 * after it are read through that mapping. One bad row or missing column fails the whole read, so a
 * caller gets all the takes or none.
 */
#include "accuracy_corpus.hpp"

#include <array>
#include <filesystem>
#include <fstream>
#include <map>
#include <utility>

namespace quedra::bench {

namespace {

// Empty cells are kept so that positions still match the columns: a, tab, tab, b gives three
// cells. The result holds at least one cell, which lets read_manifest look at cells[0].
std::vector<std::string> split_tabs(const std::string& line) {
    std::vector<std::string> cells;
    std::size_t start = 0;
    for (;;) {
        const std::size_t tab = line.find('\t', start);
        cells.push_back(line.substr(start, tab == std::string::npos ? tab : tab - start));
        if (tab == std::string::npos) return cells;
        start = tab + 1;
    }
}

// The order matches the members of Take, which read_manifest fills by position from cell(0) to
// cell(7).
constexpr std::array<const char*, 8> columns{"file",  "id",    "lang", "voice",
                                             "speed", "noise", "kind", "text"};

}  // namespace

Result<std::vector<Take>> read_manifest(const std::string& corpus_dir) {
    using R = Result<std::vector<Take>>;
    const std::filesystem::path dir(corpus_dir);
    std::ifstream in(dir / "manifest.tsv");
    if (!in) return R::failure("cannot read " + (dir / "manifest.tsv").string());

    std::array<std::size_t, columns.size()> at{0, 1, 2, 3, 4, 5, 6, 7};
    std::vector<Take> takes;
    std::string line;
    bool first = true;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        auto cells = split_tabs(line);
        // The first non-empty line clears the flag whatever it holds, so a later row whose first
        // cell is "file" stays data.
        if (std::exchange(first, false) && cells[0] == "file") {
            for (std::size_t c = 0; c < columns.size(); ++c) {
                std::size_t found = 0;
                while (found < cells.size() && cells[found] != columns[c]) ++found;
                if (found == cells.size())
                    return R::failure(std::string("manifest.tsv has no column ") + columns[c]);
                at[c] = found;
            }
            continue;
        }
        // A short row gets empty cells up to eight. The bounds check in cell still matters when a
        // header has extra columns: with text at index 9, a row of 4 cells grows to 8 and its text
        // reads as empty.
        cells.resize(std::max(cells.size(), columns.size()));
        const auto cell = [&](std::size_t c) { return at[c] < cells.size() ? cells[at[c]] : ""; };
        Take take{cell(0), cell(1), cell(2), cell(3), cell(4), cell(5), cell(6), cell(7)};
        if (take.file.empty()) return R::failure("manifest.tsv row without a file: " + line);
        std::filesystem::path file(take.file);
        if (file.is_relative()) take.file = (dir / file).string();
        takes.push_back(std::move(take));
    }
    return takes;
}

std::string vocabulary_of(const std::string& lang) {
    // The names of the corpus's "names" sentences (bench/corpus/sentences.tsv).
    static const std::map<std::string, std::string> names{
        {"es",
         "María, Javier, Sevilla, Valencia, Lucía, Fernández, Zaragoza, Pablo, Carmen, "
         "Bilbao."},
        {"ca", "Montse, Jordi, Girona, Tarragona, Núria, Puig, Lleida, Pau, Laia, Vic."},
        {"en",
         "Sarah, David, Boston, Chicago, Emily, Harris, Seattle, Michael, Jessica, "
         "Denver."},
        {"fr",
         "Camille, Julien, Lyon, Marseille, Sophie, Lefèvre, Bordeaux, Thomas, Claire, "
         "Toulouse."},
        {"it",
         "Giulia, Marco, Bologna, Napoli, Francesca, Bianchi, Torino, Luca, Chiara, "
         "Firenze."},
        {"de", "Anna, Stefan, Hamburg, München, Julia, Schneider, Köln, Thomas, Lena, Leipzig."},
    };
    const auto found = names.find(lang);
    return found == names.end() ? "" : found->second;
}

}  // namespace quedra::bench
