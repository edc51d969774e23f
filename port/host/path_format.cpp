// Apart from data_dir.cpp: code that only formats paths (the disc and card paths) must not
// pull in the data folder's lookup, which tests replace with their own.
#include "port/host/data_dir.h"

#include <cstdarg>
#include <cstdio>

bool path_format(char* buf, size_t size, const char* fmt, ...)
{
    if (!buf || size == 0)
        return false;
    va_list args;
    va_start(args, fmt);
    const int n = std::vsnprintf(buf, size, fmt, args);
    va_end(args);
    if (n < 0 || size_t(n) >= size) {
        buf[0] = 0;
        return false;
    }
    return true;
}
