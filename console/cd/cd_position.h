// Sector numbers and the console's BCD disc positions.
#pragma once

#include <cstdint>

// BCD byte of 0..99 and back.
uint8_t cd_to_bcd(int value);
