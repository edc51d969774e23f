/*
 * Finds the nearest known word by filling a table of edit counts for each pair.
 */
#include "base/near_word.h"

#include <algorithm>
#include <vector>

size_t near_word_edits(const std::string& a, const std::string& b)
{
    std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
    for (size_t i = 0; i <= a.size(); ++i)
        d[i][0] = i;
    for (size_t j = 0; j <= b.size(); ++j)
        d[0][j] = j;
    for (size_t i = 1; i <= a.size(); ++i)
        for (size_t j = 1; j <= b.size(); ++j) {
            // d[i][j] holds the edits from a's first i letters to b's first j: drop, add, then
            // change, free when the letters agree.
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] != b[j - 1])});
            // A swap counts once: "ab" to "ba" costs 1 here, where the line above gives 2.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    return d[a.size()][b.size()];
}

std::string near_word(const std::string& word, std::span<const std::string> words)
{
    constexpr size_t kSlips = 2;
    std::string best;
    // Starting at 3 with a strict comparison admits at most two edits and keeps the first of
    // equals.
    size_t best_edits = kSlips + 1;
    for (const std::string& known : words) {
        const size_t e = near_word_edits(word, known);
        if (e < best_edits) {
            best = known;
            best_edits = e;
        }
    }
    return best;
}
