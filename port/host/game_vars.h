// The game variables the host hooks read, found by name in the variable registry (in
// their host copy when they have one, else in console memory).
#pragma once

#include <cstdint>

// The variable's bytes, or null when the registry has no such name; *size (when given)
// receives the variable's size in bytes.
uint8_t* game_var_bytes(const char* name, uint32_t* size = nullptr);
// The variable's host copy, laid out as the host code that owns it keeps it (its registered
// size is the console's, which may be smaller), or null when it lives in console memory.
void* game_var_host_copy(const char* name);
// Values read whole (0 for an unknown name).
int16_t game_var_s16(const char* name);
int32_t game_var_s32(const char* name);
int64_t game_var_s64(const char* name);
// A 32-bit variable that another thread writes (the vertical-blank counter, which the
// game's vertical-blank callback advances): read atomically, as its writer writes it.
int32_t game_var_s32_shared(const char* name);
