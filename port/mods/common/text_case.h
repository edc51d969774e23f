#pragma once

#include <string>
#include <string_view>

// ASCII-only case mapping: every file, folder and archive name of the mods is compared
// through these, so a mod behaves the same whatever the locale; other bytes (UTF-8 names
// included) pass unchanged.
std::string str_lower(std::string_view text);
std::string str_upper(std::string_view text);

// A text from a mod (a mod.ini value, a file or folder name) as it may reach a terminal
// or a log: every control byte (below 0x20, and 0x7F) as \xNN, so an escape sequence, a
// carriage return or a line break can't retitle the terminal, clear it or forge a line.
// Other bytes, UTF-8 included, stay.
std::string text_shown(std::string_view text);
// The same for a text of several lines: its line feeds stay.
std::string text_shown_lines(std::string_view text);
