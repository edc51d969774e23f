#pragma once

#include <string>

// The host runtime as the mods tests see it: the data folder is whatever the test sets.
void fake_data_dir_set(const std::string& folder);
