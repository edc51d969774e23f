// Byte builders of test pictures: little-endian words, VRAM rectangles and the game's LZ
// stream with literals only.
#pragma once

#include <cstdint>
#include <vector>

namespace picture_bytes {

using Bytes = std::vector<uint8_t>;

inline void put32(Bytes& b, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

inline void put16(Bytes& b, uint16_t v)
{
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}

inline void put_rect(Bytes& b, int x, int y, int w, int h)
{
    for (int v : {x, y, w, h})
        put16(b, static_cast<uint16_t>(v));
}

// "napk", the unpacked size, then groups of eight literal bytes behind a zero flag byte.
inline Bytes napk_literal(const Bytes& data)
{
    Bytes b = {'n', 'a', 'p', 'k'};
    put32(b, static_cast<uint32_t>(data.size()));
    for (size_t i = 0; i < data.size(); i++) {
        if (i % 8 == 0)
            b.push_back(0x00);
        b.push_back(data[i]);
    }
    return b;
}

}  // namespace picture_bytes
