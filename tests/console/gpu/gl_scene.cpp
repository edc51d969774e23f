/*
 * Fills VRAM with generated textures, then builds a packet list that samples them and hands it to
 * DrawOTag. gl_scene_prepare must run before gl_scene_draw, because the draw refers to the
 * textures and the CLUT purely by their VRAM positions. The kTex constants and the CLUT position
 * (0, 480) tie the two together. Packets are drawn in the order they are added, so later ones
 * cover or blend over earlier ones, and the packet count is kept for gl_scene_primitives.
 */
#include "gl_scene.h"

#include "gl_harness.h"
#include "recorder.h"

#include "console/gpu/gpu.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace {

int g_primitives;

// VRAM columns, counted in 16-bit units. They lie 64 apart, the step of a texture page, so
// GetTPage turns 640, 704 and 768 into page columns 10, 11 and 12.
const int kTex4 = 640, kTex8 = 704, kTex16 = 768;

// u and v are not masked, so both must lie in 0 to 255 or they spill into the next field.
uint32_t uvw(int u, int v, int high = 0)
{
    return static_cast<uint32_t>(u) | static_cast<uint32_t>(v) << 8 | static_cast<uint32_t>(high) << 16;
}

} // namespace

void gl_scene_prepare(void)
{
    // 4-bit: rings of 16 colours; 8-bit: diagonal bands; 16-bit: a colour ramp with STP
    // on every other column.
    std::vector<uint16_t> page4(16 * 64), page8(32 * 64), page16(64 * 64), clut(256);
    for (int y = 0; y < 64; y++) {
        for (int x = 0; x < 64; x++) {
            int dx = x - 32, dy = y - 32;
            int ring = ((dx * dx + dy * dy) / 40) & 15;
            // Four texels share a 16-bit unit, lowest nibble leftmost: x = 5 lands in unit 1,
            // shifted by 4. The OR relies on the vectors starting at zero.
            page4[y * 16 + x / 4] = static_cast<uint16_t>(page4[y * 16 + x / 4] | ring << (4 * (x % 4)));
            page8[y * 32 + x / 2] = static_cast<uint16_t>(page8[y * 32 + x / 2] | ((x + y) * 4 & 255) << (8 * (x % 2)));
            page16[y * 64 + x] = gl_pixel(x / 2, y / 2, 31 - x / 2, x & 1);
        }
    }
    // Entry 0 stays zero, which the console treats as a transparent texel. The masks keep the
    // channels within 5 bits, so k = 32 wraps blue from -1 to 31.
    for (int k = 0; k < 256; k++)
        clut[k] = k == 0 ? 0 : gl_pixel((k * 7) & 31, (k * 3) & 31, (31 - k) & 31);
    RECT r4 = {kTex4, 0, 16, 64}, r8 = {kTex8, 0, 32, 64}, r16 = {kTex16, 0, 64, 64}, rc = {0, 480, 256, 1};
    LoadImage(&r4, page4.data());
    LoadImage(&r8, page8.data());
    LoadImage(&r16, page16.data());
    LoadImage(&rc, clut.data());
}

void gl_scene_draw(int frame)
{
    // The packets stay valid until the next frame's list replaces them.
    static std::unique_ptr<PacketList> packets;
    packets = std::make_unique<PacketList>();
    int count = 0;
    auto add = [&count](std::initializer_list<uint32_t> words) {
        packets->add(words);
        count++;
    };
    const uint16_t clut = GetClut(0, 480);
    const uint16_t t4 = GetTPage(0, 0, kTex4, 0), t8 = GetTPage(1, 1, kTex8, 0), t16 = GetTPage(2, 1, kTex16, 0);
    const int m = frame % 8;
    auto at = [m](int x, int y) { return gl_xy(x + m, y); };
    // The background: a Gouraud quad across the screen.
    add({gl_colour(0x38, {20, 20, 60}), at(0, 0), gl_colour(0, {20, 60, 20}), at(320, 0), gl_colour(0, {60, 20, 20}),
         at(0, 240), gl_colour(0, {20, 20, 20}), at(320, 240)});
    // Flat and Gouraud triangles and quads, opaque and semi-transparent.
    add({gl_colour(0x20, {255, 64, 0}), at(10, 10), at(60, 10), at(10, 60)});
    add({gl_colour(0x28, {0, 128, 255}), at(70, 10), at(120, 10), at(70, 60), at(120, 60)});
    add({gl_colour(0x30, {255, 0, 0}), at(130, 10), gl_colour(0, {0, 255, 0}), at(180, 10), gl_colour(0, {0, 0, 255}),
         at(130, 60)});
    add({gl_colour(0x3A, {255, 255, 0}), at(150, 30), gl_colour(0, {0, 255, 255}), at(210, 30),
         gl_colour(0, {255, 0, 255}), at(150, 80), gl_colour(0, {255, 255, 255}), at(210, 80)});
    add({gl_colour(0x22, {255, 255, 255}), at(220, 10), at(310, 10), at(220, 70)});
    // Textured polygons: 4-bit triangle, 8-bit quad, Gouraud 16-bit triangle and quad.
    add({gl_colour(0x24, {128, 128, 128}), at(10, 80), uvw(0, 0, clut), at(70, 80), uvw(63, 0, t4), at(10, 140),
         uvw(0, 63)});
    add({gl_colour(0x2E, {128, 128, 128}), at(80, 80), uvw(0, 0, clut), at(140, 80), uvw(63, 0, t8), at(80, 140),
         uvw(0, 63), at(140, 140), uvw(63, 63)});
    add({gl_colour(0x34, {200, 128, 128}), at(150, 90), uvw(0, 0), gl_colour(0, {128, 200, 128}), at(210, 90),
         uvw(63, 0, t16), gl_colour(0, {128, 128, 200}), at(150, 150), uvw(0, 63)});
    add({gl_colour(0x3C, {128, 128, 128}), at(220, 90), uvw(0, 0), gl_colour(0, {64, 64, 64}), at(300, 90),
         uvw(63, 0, t16), gl_colour(0, {128, 128, 128}), at(220, 150), uvw(0, 63), gl_colour(0, {255, 255, 255}),
         at(300, 150), uvw(63, 63)});
    // Lines: flat, polyline, Gouraud, semi-transparent.
    add({gl_colour(0x40, {255, 255, 255}), at(10, 160), at(100, 170)});
    // A polyline has no fixed length; the 0x55555555 word ends its vertex list.
    add({gl_colour(0x48, {255, 128, 0}), at(10, 180), at(50, 200), at(90, 180), 0x55555555});
    add({gl_colour(0x50, {255, 0, 0}), at(10, 220), gl_colour(0, {0, 0, 255}), at(100, 230)});
    add({gl_colour(0x42, {255, 255, 255}), at(100, 160), at(100, 230)});
    // Tiles of every size and sprites of every size, on the 16-bit and 4-bit pages.
    add({gl_colour(0x60, {0, 200, 100}), at(120, 160), gl_xy(30, 20)});
    add({gl_colour(0x68, {255, 255, 255}), at(155, 160)});
    add({gl_colour(0x70, {255, 0, 128}), at(160, 160)});
    add({gl_colour(0x7A, {255, 255, 255}), at(170, 160)});
    // Sprites carry no texture page of their own, so this draw-mode word selects it for those that
    // follow. Bit 10 allows drawing into the display area.
    add({0xE1000400u | t16});
    add({gl_colour(0x65, {128, 128, 128}), at(190, 160), uvw(0, 0), gl_xy(48, 48)});
    add({0xE1000400u | t4});
    add({gl_colour(0x74, {128, 128, 128}), at(245, 160), uvw(28, 28, clut)});
    add({gl_colour(0x7C, {128, 128, 128}), at(260, 160), uvw(24, 24, clut)});
    add({0xE1000400u | GetTPage(2, 1, kTex16, 0)});
    // 0x67 is raw and semi-transparent; blending applies to texels with STP set, here the odd
    // columns.
    add({gl_colour(0x67, {128, 128, 128}), at(240, 190), uvw(8, 8), gl_xy(64, 40)});
    g_primitives = count;
    DrawOTag(reinterpret_cast<HostTag*>(packets->first()));
}

int gl_scene_primitives(void) { return g_primitives; }
