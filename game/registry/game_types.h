#pragma once

#include <cstdint>

// The console's integer names, as the game code and its registry signatures use them.
typedef int8_t s8;
typedef int16_t s16;
typedef int32_t s32;
typedef uint8_t u8;
typedef uint16_t u16;
typedef uint32_t u32;
