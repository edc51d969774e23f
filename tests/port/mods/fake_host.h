#pragma once

#include <string>

// The host runtime as the mods tests see it: the data folder is whatever the test sets.
void fake_data_dir_set(const std::string& folder);

// A fresh data folder under parent (the system's temporary folder when empty), named from
// `prefix`, set as the data folder and removed at exit (for fuzz targets, which have no
// test fixture); ends in '/'.
std::string fake_data_dir_make_temporary(const char* prefix, const std::string& parent = {});
