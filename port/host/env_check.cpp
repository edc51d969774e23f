#include "port/host/env_check.h"

#include "base/env.h"
#include "base/log.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>

bool env_int_parse(const char* text, int* out)
{
    if (text == nullptr)
        return false;
    errno = 0;
    char* end = nullptr;
    // Base 10 always: a leading zero is a number of days or frames, not octal.
    const long v = std::strtol(text, &end, 10);
    if (end == text || errno == ERANGE || v < INT_MIN || v > INT_MAX)
        return false;
    while (*end == ' ' || *end == '\t')
        ++end;
    if (*end != '\0')
        return false;
    *out = int(v);
    return true;
}

std::string env_unreadable_line(const char* name, const char* value, const char* used)
{
    return std::string("vorl: ") + name + "=" + value + " isn't a number; " + used + "\n";
}

std::string env_outside_line(const char* name, const char* value, const char* range, const char* used)
{
    return std::string("vorl: ") + name + "=" + value + " is outside " + range + "; " + used + "\n";
}

int env_int_within(const char* name, int fallback, int low, int high, const char* used)
{
    const char* text = env_text(name);
    if (text == nullptr)
        return fallback;
    int v = 0;
    if (!env_int_parse(text, &v)) {
        vorl_say(stderr, "%s", env_unreadable_line(name, text, used).c_str());
        return fallback;
    }
    if (v < low || v > high) {
        const std::string range = std::to_string(low) + " to " + std::to_string(high);
        vorl_say(stderr, "%s", env_outside_line(name, text, range.c_str(), used).c_str());
        return fallback;
    }
    return v;
}
