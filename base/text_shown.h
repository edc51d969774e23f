// Text from strangers (a mod's script, a mod.ini, a pack's index, a file or folder name)
// as a terminal and the log file may show it: printable UTF-8 stays; every other byte
// (a C0 or C1 control, DEL, a byte of no valid character: a stray continuation, an
// overlong form, a surrogate, past U+10FFFF, cut short) becomes \xNN, and every character
// that isn't shown as itself or turns the text around (U+009B, U+202E, U+FEFF...)
// \u{XXXX}. An escape sequence, a carriage return or a line break can then neither
// retitle the terminal, clear it, colour it nor forge a line. The log's sink passes every
// line through it, whoever wrote the line.
#pragma once

#include <string>
#include <string_view>

// One line: a line feed is escaped too.
std::string text_shown(std::string_view text);
// A text of several lines: its line feeds stay.
std::string text_shown_lines(std::string_view text);
