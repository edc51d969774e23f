// Test-side builder of the heroine's animation packs: frames encoded with the movie
// decoder's test encoder and masks packed with the game's LZ scheme, laid out as the
// frame decoder reads them.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "codec/napk.h"
#include "tests/console/mdec/mdec_test_kit.h"

namespace animpack {

struct Frame {
    int width = 16;
    int height = 16;
    int q_luma = 1;
    int q_chroma = 1;
    std::vector<mdectest::Block> blocks; // six a macroblock, down each 16-pixel column
    std::vector<uint8_t> mask; // width / 4 bytes a line
    int x = 0, y = 0;
    int32_t extra = 0;
};

// DC-only blocks of a width x height frame (both multiples of 16): every pixel the same.
inline std::vector<mdectest::Block> flat_blocks(int width, int height, int dc = 0)
{
    const int macroblocks = (width + 15) / 16 * ((height + 15) / 16);
    return std::vector<mdectest::Block>(static_cast<size_t>(macroblocks) * 6, mdectest::Block {dc, {}});
}

template <typename T> void put(std::vector<uint8_t>& b, size_t at, T v) { std::memcpy(b.data() + at, &v, sizeof v); }

// One frame: header, bitstream and mask record.
inline std::vector<uint8_t> frame_bytes(const Frame& f, const std::vector<uint16_t>& table)
{
    std::vector<uint8_t> vlc = mdectest::encode_vlc_frame(f.blocks, table, f.q_luma, f.q_chroma);
    int32_t n;
    std::memcpy(&n, vlc.data() + 4, 4);
    // Sized at once: inserting into the 16-byte header trips GCC 12's bounds warning at -O3.
    std::vector<uint8_t> out(16 + vlc.size() - 8);
    std::memcpy(out.data() + 16, vlc.data() + 8, vlc.size() - 8);
    put<int16_t>(out, 0, static_cast<int16_t>(f.width));
    put<int16_t>(out, 2, static_cast<int16_t>(f.height));
    put<int16_t>(out, 4, static_cast<int16_t>(f.q_luma));
    put<int16_t>(out, 6, static_cast<int16_t>(f.q_chroma));
    put<uint32_t>(out, 12, static_cast<uint32_t>(n));
    // The decoder may read 3 bytes a code after the count.
    if (out.size() < 16 + 3 * static_cast<size_t>(n) + 4)
        out.resize(16 + 3 * static_cast<size_t>(n) + 4);
    while (out.size() % 4)
        out.push_back(0);
    put<int32_t>(out, 8, static_cast<int32_t>(out.size() - 8));
    size_t packed_len = 0;
    uint8_t* packed = napk_pack(f.mask.data(), f.mask.size(), &packed_len);
    std::vector<uint8_t> record(8);
    put<int32_t>(record, 4, static_cast<int32_t>(f.mask.size()));
    record.insert(record.end(), packed + kNapkHeaderSize, packed + packed_len);
    std::free(packed);
    out.insert(out.end(), record.begin(), record.end());
    while (out.size() % 4)
        out.push_back(0);
    return out;
}

// A whole pack: "vopk", a word, the count, the frame table and the frames.
inline std::vector<uint8_t> pack_bytes(const std::vector<Frame>& frames, const std::vector<uint16_t>& table)
{
    std::vector<uint8_t> out(12 + 12 * frames.size());
    std::memcpy(out.data(), "vopk", 4);
    put<int32_t>(out, 8, static_cast<int32_t>(frames.size()));
    std::vector<uint8_t> data;
    for (size_t i = 0; i < frames.size(); i++) {
        const size_t row = 12 + 12 * i;
        put<int32_t>(out, row, static_cast<int32_t>(data.size()));
        put<int16_t>(out, row + 4, static_cast<int16_t>(frames[i].x));
        put<int16_t>(out, row + 6, static_cast<int16_t>(frames[i].y));
        put<int32_t>(out, row + 8, frames[i].extra);
        std::vector<uint8_t> f = frame_bytes(frames[i], table);
        data.insert(data.end(), f.begin(), f.end());
    }
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

} // namespace animpack
