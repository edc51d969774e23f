// The game variables the host hooks read, named by their VAR_ constants as game code names
// them and found by address in the variable registry (in their host copy when they have
// one, else in console memory).
#pragma once

#include <cstdint>

#include "game/registry/game_variables.gen.h"

// The variable's bytes, or null when the registry has no variable there; *size (when given)
// receives the variable's size in bytes.
uint8_t* game_var_bytes(uint32_t variable, uint32_t* size = nullptr);
// The variable's host copy, laid out as the host code that owns it keeps it (its registered
// size is the console's, which may be smaller), or null when it lives in console memory.
void* game_var_host_copy(uint32_t variable);
// Values read whole (0 where no variable is registered).
int16_t game_var_s16(uint32_t variable);
int32_t game_var_s32(uint32_t variable);
int64_t game_var_s64(uint32_t variable);
// A 32-bit variable that another thread writes (the vertical-blank counter, which the
// game's vertical-blank callback advances): read atomically, as its writer writes it.
int32_t game_var_s32_shared(uint32_t variable);
