#pragma once

// The mods' JSON data files as the mods check judges them.

#include <cstdint>
#include <string>
#include <vector>

// Checks the data file at `path` against the game program's bytes without applying it:
// the status of a ModFile (0 ok, 1 note, 2 error) and its message.
int data_file_check(const std::string& path, const std::vector<uint8_t>& program, std::string& message);
