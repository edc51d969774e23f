// TIM, the console's picture format: find and check one in a buffer, turn it into RGBA8,
// and write RGBA8 pixels back into an existing TIM of the same size and depth (pixels and,
// for paletted pictures, the first palette; header, size, depth and VRAM places never
// change). Pure functions over the caller's buffers, safe to call from several threads.
#pragma once

#include <cstddef>
#include <cstdint>

// Where a TIM lies in a buffer and its shape; every offset counts from the buffer start.
struct TimInfo {
    uint64_t header_offset; // 0, 4 or 8
    uint32_t depth; // bits per pixel: 4, 8, 16 or 24
    int32_t width; // pixels
    int32_t height; // rows
    int32_t clut_width; // colours per palette; 0 without a CLUT block
    int32_t clut_height; // palettes; 0 without a CLUT block
    uint64_t clut_offset; // first CLUT entry; 0 without a CLUT block
    uint64_t image_offset; // first pixel byte
    uint64_t row_bytes; // bytes per pixel row
};

// 1 and *info filled when a valid TIM starts at offset 0, 4 or 8 (tried in that order);
// 0 with *info untouched otherwise.
int tim_parse(const uint8_t* data, size_t size, TimInfo* info);

// width x height x 4 bytes of RGBA, rows top to bottom, allocated with malloc for the
// caller to free. 4-bit and 8-bit pictures use CLUT row `palette`; a palette or index
// outside the CLUT gives transparent black. Null when memory runs out or info does not
// describe a picture inside the buffer.
uint8_t* tim_to_rgba(const uint8_t* data, size_t size, const TimInfo* info, int palette);

// Writes width x height RGBA pixels into the TIM in place. msg (may be null or of size 0)
// is set to "" first. Returns 0 when the pixels went in as they are or with a palette
// rebuilt silently, 1 when colours had to change (with a note in msg), -1 with a message
// when working memory is missing or info does not fit the buffer (the TIM is then as it was).
int tim_from_rgba(uint8_t* data, size_t size, const TimInfo* info, const uint8_t* rgba, char* msg, size_t msg_size);

// Sort key of the median cut: the 5-bit value of channel (0 red, 1 green, 2 blue) in
// colour a minus that in colour b.
int tim_color_compare(uint16_t a, uint16_t b, int channel);
