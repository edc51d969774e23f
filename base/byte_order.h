// Little-endian reads and writes of disc and console data (ISO 9660 records, executables, TIM and
// napk headers, fonts) at any alignment, whatever the host's byte order.
#pragma once

#include <cstdint>

inline uint16_t base_read_le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

inline uint32_t base_read_le32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

inline void base_write_le16(uint8_t* p, uint16_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

inline void base_write_le32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}
