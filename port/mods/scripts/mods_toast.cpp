// The toast of the overlay above the mods, reached through the function the program
// installs.
#include "port/mods/mods.h"
#include "port/mods/scripts/script_runtime.h"

namespace {
ModsToast g_toast = nullptr;
}

void mods_set_toast(ModsToast fn) { g_toast = fn; }

void mods_toast(const char* text, float seconds)
{
    if (g_toast != nullptr && text != nullptr)
        g_toast(text, seconds);
}
