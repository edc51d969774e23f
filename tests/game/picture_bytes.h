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

// A TIM with the flag word `flags`: a colour table at (cx, cy) when colours are given (its
// flag bit is the caller's), then pixels of w x h VRAM units at (x, y).
inline Bytes tim(uint32_t flags, int cx, int cy, const std::vector<uint16_t>& colours, int x, int y, int w, int h,
                 const std::vector<uint16_t>& pixels)
{
    Bytes t;
    put32(t, 0x10);
    put32(t, flags);
    if (!colours.empty()) {
        put32(t, static_cast<uint32_t>(12 + 2 * colours.size()));
        put_rect(t, cx, cy, static_cast<int>(colours.size()), 1);
        for (uint16_t c : colours)
            put16(t, c);
    }
    put32(t, static_cast<uint32_t>(12 + 2 * pixels.size()));
    put_rect(t, x, y, w, h);
    for (uint16_t p : pixels)
        put16(t, p);
    return t;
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

} // namespace picture_bytes
