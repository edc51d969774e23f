// The VORL_ variables a run is given, read as settings.ini's lines are: a value that does
// not parse, or lies outside what its reader takes, gets a line naming it and the value
// used instead, never a silent zero.
#pragma once

#include <string>

// A whole decimal integer, blanks around it allowed ("08" is 8, " -3" is -3); "0x2",
// "12abc", "" and a number beyond int are not.
bool env_int_parse(const char* text, int* out);

// The variable read into *value when it is set and reads within low..high. True when it
// did, or is not set (*value then keeps what the caller put there); false when it is set
// and does not, *value kept, with why naming the variable, its value and what is used
// instead (`used`: "no exit frame").
bool env_int_within(const char* name, int low, int high, const char* used, int* value, std::string& why);

// The line for a value that does not parse, with the values the variable takes
// ("0 or 1"), and the line for one outside its range.
std::string env_unreadable_line(const char* name, const char* value, const char* accepted, const char* used);
std::string env_outside_line(const char* name, const char* value, const char* range, const char* used);

// The VORL_ variables the program reads, one line each as --help prints them ("    NAME=value"
// and what it does, longer ones going on in indented lines).
const char* env_variables_help();
// Whether the program reads a variable of this name.
bool env_variable_known(const std::string& name);
// A line for each VORL_ entry of the environment that the program does not read, naming it
// and the known name it is likely a slip for (two letters off at most); empty when none.
std::string env_unknown_lines(char* const* environment);
