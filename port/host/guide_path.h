#pragma once

#include <string>

// Where the mod author's guide (MODDING.md) lies for this program: beside an installed
// program in <prefix>/share/doc/vorl, else in the source tree the program was built from.
// The guide's file name alone when neither holds it.
std::string modding_guide_path();

// The same from the program's own path and the source tree's folder (for the tests).
std::string modding_guide_path_for(const std::string& program, const std::string& source_dir);
