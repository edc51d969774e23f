// 32-bit results the console's way: its adds, subtracts and multiplies wrap around. Sums
// and products are done exact in 64 bits (an argument may come from a script at either end
// of the range) and brought back here, so no signed arithmetic ever overflows.
#pragma once

#include <cstdint>

// The low 32 bits of value as a signed word.
inline int32_t base_wrap32(int64_t value) { return static_cast<int32_t>(static_cast<uint32_t>(value)); }
// An arithmetic shift right by an amount from memory, as the console's shift by a register
// does: only the amount's low 5 bits count.
inline int32_t base_shift_right32(int32_t value, int32_t amount) { return value >> (amount & 31); }
