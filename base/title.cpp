// The window title, kept beside the log because it names the log file.
#include "base/log.h"

#include <cstdio>

namespace {

char title_text[256] = "";

} // namespace

void ZazE_SetTitle(const char* title) { std::snprintf(title_text, sizeof title_text, "%s", title ? title : ""); }

void ZazE_GetTitle(char* buffer, size_t size)
{
    if (buffer && size > 0)
        std::snprintf(buffer, size, "%s", title_text);
}
