// The program's environment variables, read one way everywhere: a variable is set or not,
// its text is what it holds, and a number in it is read as every other one is.
#pragma once

#include <cstdlib>

// The variable's text, or null when it is not set.
inline const char* env_text(const char* name) { return std::getenv(name); }

// Whether a switch is on: set to anything but nothing or a number equal to 0 ("0", " 0",
// "00"), so that NAME=0 turns it off as NAME=1 turns it on, wherever it is read.
inline bool env_on(const char* name)
{
    const char* text = env_text(name);
    if (text == nullptr)
        return false;
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    while (*end == ' ' || *end == '\t')
        ++end;
    return !(*end == '\0' && value == 0);
}
