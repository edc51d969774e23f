// The VORL_ variables a run is given, read as settings.ini's lines are: a value that does
// not parse, or lies outside what its reader takes, gets a line naming it and the value
// used instead, never a silent zero.
#pragma once

#include <string>

// A whole decimal integer, blanks around it allowed ("08" is 8, " -3" is -3); "0x2",
// "12abc", "" and a number beyond int are not.
bool env_int_parse(const char* text, int* out);

// The variable when it is set and reads within low..high; else `fallback`, with a line
// saying why when it was set. `used` names the fallback in that line ("no exit frame").
int env_int_within(const char* name, int fallback, int low, int high, const char* used);

// The line for a value that does not parse, and for one outside its range.
std::string env_unreadable_line(const char* name, const char* value, const char* used);
std::string env_outside_line(const char* name, const char* value, const char* range, const char* used);
