// A slip of the hand in a name the program reads (a variable, a settings.ini key, a
// command-line option) is answered with the name meant.
#pragma once

#include <span>
#include <string>

// Edits (a letter added, dropped, changed, or two neighbours swapped) from a to b.
size_t near_word_edits(const std::string& a, const std::string& b);

// The word of the list nearest to `word` within two such edits (more is another word);
// the first of equals; empty when none is that near.
std::string near_word(const std::string& word, std::span<const std::string> words);
