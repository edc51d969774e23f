#pragma once

// The mods check: every file of every mod judged against the user's imported discs with
// the same conversions the start applies, later enabled mods taking over earlier ones.

#include <vector>

#include "port/mods/common/mod.h"

// Fills each file's status and message (a program file's entry becomes its variable's
// console address) and recounts every mod's problems and notes. Changes nothing on disk;
// touches only the list it is given, so it may run on a worker thread.
void mods_check(std::vector<Mod>& mods, const char* disc1_path, const char* disc2_path_or_null);
