// HD texture lookup: remembers the pictures uploaded into VRAM under a hash of their
// pixels and asks a callback (the mods' HD textures) for a GL texture standing in for the
// upload that a textured primitive samples.
#pragma once

#include <cstddef>
#include <cstdint>

struct HdTextureDesc {
    uint64_t texture_hash;
    uint64_t palette_hash; // 0 for 16-bit textures, never 0 otherwise
    int32_t depth; // bits per texel: 4, 8 or 16
    int32_t x, y, w, h; // the upload in VRAM, 16-bit units
    int32_t width_texels; // w x 4, w x 2 or w
    int32_t clut_x, clut_y; // VRAM position of the colour table (depth 4 and 8)
    const uint16_t* vram; // 1024 x 512 units, 1024 a row
};

// Returns a GL texture name, or 0 for no replacement.
typedef uint32_t (*HdTextureCallback)(const HdTextureDesc* desc);

struct HdLookupResult {
    uint32_t texture; // 0: no HD texture
    float place[4]; // upload origin in page texels, reciprocal of its size
};

// Installs the callback (null switches the lookup off) and empties the cache.
void vorl_hd_set_callback(HdTextureCallback callback);
// After every write into VRAM.
void vorl_hd_note_upload(int x, int y, int w, int h);
// After VRAM clears and read-backs.
void vorl_hd_invalidate(int x, int y, int w, int h);
void vorl_hd_lookup(int tpage, int clut, int u_min, int v_min, int u_max, int v_max, HdLookupResult* result);

// The hashes, also used to name HD texture files and dumps.
uint64_t vorl_fnv1a64(uint64_t state, const void* data, size_t size);
uint64_t vorl_hd_texture_hash(const uint16_t* vram, int x, int y, int w, int h);
uint64_t vorl_hd_palette_hash(const uint16_t* vram, int depth, int clut_x, int clut_y);

// Number of registered uploads (for diagnostics and tests).
int vorl_hd_upload_count(void);
