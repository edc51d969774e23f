// The game's debug output, which this system does not show.
#pragma once

void debug_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
