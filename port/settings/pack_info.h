#pragma once

#include <string>

// An installed pack as the text_lang and voice_lang settings choose it: the setting takes
// its id, a list shows its label.
struct PackInfo {
    std::string id; // folder name, or "ja"
    std::string label; // from pack.txt, else the folder name
};
