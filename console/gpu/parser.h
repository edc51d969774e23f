// Primitive parser and batching: GPU command packets become triangles with per-vertex
// attributes, grouped into batches (splits) of consecutive triangles drawn with one state.
#pragma once

#include "console/gpu/gpu.h"

#include <cstdint>

#define MAX_VERTICES 65536
#define MAX_DRAW_SPLITS 4096

struct Vertex {
    int16_t x, y; // screen position in pixels
    uint16_t page; // texture page bits (command 0xE1 layout)
    uint16_t clut; // CLUT identifier
    uint8_t u, v; // texture position within the page, in texels
    uint8_t mult; // colour multiplier: 1 untextured, 2 textured
    uint8_t dither;
    uint8_t r, g, b, a;
    int8_t tofs_x, tofs_y; // texcoord offset in half texels
    int8_t frac_x, frac_y; // position fraction in 1/128 pixel
};
static_assert(sizeof(Vertex) == 20);

struct Split {
    DRAWENV draw_env; // tw.w, tw.h hold the host texture's size
    DISPENV disp_env;
    int32_t blend_mode; // 0 opaque, else semi-transparency rate + 1
    int32_t format; // 0 4-bit, 1 8-bit, 2 16-bit, 3 host RGBA texture
    uint32_t texture; // GL texture name
    int32_t draw_prim; // 1 when the batch came from DrawPrim
    uint16_t first_vertex;
    uint16_t vertex_count;
    uint64_t debug_label;
    uint32_t hd_texture;
    float hd_place[4];
};

// Fills the vertex array and the batch table from a packet list (single 0) or one packet
// (single 1). Draws nothing by itself.
void ParsePrimitivesLinkedList(const void* packet, int single);
// Parses one primitive; returns the command words it consumed (0 when it did not
// understand the command). It reads no further than the primitive's own stated length
// (the low byte of its length field, as the list walk reads it).
int ParsePrimitive(const void* primitive);
// Opens a new batch when the draw state differs from the last one.
void AddSplit(int semi, int textured);
void ResetSplits(void);
void FlushSplits(void);

// Read access for the renderer, the interpolation and tests.
const Vertex* GPU_Vertices(void);
int GPU_VertexCount(void);
const Split* GPU_Splits(void);
int GPU_SplitCount(void); // index of the last used batch; batches are 1..count
