#pragma once

#include <string>
#include <string_view>

#include "base/text_shown.h" // what a mod's text looks like on the terminal

// ASCII-only case mapping: every file, folder and archive name of the mods is compared
// through these, so a mod behaves the same whatever the locale; other bytes (UTF-8 names
// included) pass unchanged.
std::string str_lower(std::string_view text);
std::string str_upper(std::string_view text);
