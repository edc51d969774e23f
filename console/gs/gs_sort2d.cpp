// 2D sorting: sprites, flat and Gouraud lines, prepared polygons and the clearing tile,
// and the TIM header reader.
#include "console/geom/geom.h"
#include "console/gs/gs_internal.h"
#include "console/gs/identity.h"
#include "console/gte/gte.h"
#include "base/byte_order.h"
#include "base/tim_layout.h"

#include <cstdint>
#include <cstring>
#include <utility>

namespace {

constexpr uint32_t kDisplayOff = 1u << 31;
constexpr uint32_t kSemiTrans = 1u << 30;
constexpr uint32_t kNoTransform = 1u << 27;
constexpr uint32_t kMirrorU = 1u << 23;
constexpr uint32_t kMirrorV = 1u << 22;
constexpr uint32_t kNoModulate = 1u << 6;

// The semi-transparency rate, 0 to 3, which goes into bits 5 and 6 of a texture page word.
uint32_t rate_of(uint32_t attribute) { return (attribute >> 28) & 3; }

uint32_t colour_word(uint32_t code, uint8_t r, uint8_t g, uint8_t b)
{
    // Red is the lowest byte: code 0x60 with r = 255 and no green or blue gives 0x600000FF.
    return code << 24 | static_cast<uint32_t>(b) << 16 | static_cast<uint32_t>(g) << 8 | r;
}

uint32_t sprite_code(uint32_t base, uint32_t attribute)
{
    // The base codes have their two low bits clear, so adding works like setting bits: 0x64
    // becomes 0x66 when semi-transparent and 0x67 when also unmodulated.
    return base + ((attribute & kSemiTrans) ? 2 : 0) + ((attribute & kNoModulate) ? 1 : 0);
}

uint32_t sprite_clut(const GsSPRITE* s)
{
    // The column counts in steps of 16 pixels and the row starts at bit 6: cx = 320, cy = 480
    // gives 20 + 0x7800 = 0x7814. The result is kept to 16 bits because callers shift it into the
    // upper half of a word.
    return ((static_cast<uint32_t>(s->cx) >> 4) & 0x3F) | (static_cast<uint32_t>(s->cy) << 6 & 0xFFFF);
}

uint32_t sprite_tpage(const GsSPRITE* s)
{
    // Page number in bits 0 to 4, rate in 5 and 6, and attribute bits 24 and 25 in 7 and 8: page 5
    // with rate 1 and 1 in those bits gives 0xA5.
    return (s->tpage & 0x1Fu) | rate_of(s->attribute) << 5 | ((s->attribute >> 24) & 3) << 7;
}

uint32_t draw_mode_word(uint32_t page) { return 0xE1000200u | (g_gs_screen.draw_env.dfe ? 0x400u : 0u) | page; }

uint32_t offset_xy(int x, int y)
{
    // gte_ofs is zero in offset mode 4, where the GPU adds the offset itself.
    return gs_xy(gs_add16(x, g_gs_screen.gte_ofs_x), gs_add16(y, g_gs_screen.gte_ofs_y));
}

// Allocates a packet of the given words, fills and links it.
void* sort_words(GsOT* ot, int priority, const uint32_t* words, int n)
{
    void* p = GsAllocPacket(sizeof(HostTag) + 4 * static_cast<size_t>(n));
    // With the packet area full nothing is linked, and the null result tells the caller to leave
    // out the draw mode as well.
    if (!p)
        return nullptr;
    for (int i = 0; i < n; i++)
        setword(p, i, words[i]);
    GsLinkPacket(GsOtEntry(ot, priority), p, n);
    return p;
}

void sort_draw_mode(GsOT* ot, int priority, uint32_t page)
{
    // GsLinkPacket inserts at the front of an entry's list, so what is linked later is drawn
    // earlier. Callers therefore sort the draw mode after the packet that needs it.
    uint32_t word = draw_mode_word(page);
    sort_words(ot, priority, &word, 1);
}

bool sprite_hidden(const GsSPRITE* s)
{
    // Besides testing, this sets the identity stamped on the packets that follow, so it must run
    // before any allocation. It runs for hidden sprites too, so they still count as a sorting of
    // their record.
    vorl_smooth_set_object(vorl_smooth_object_id(s));
    return (s->attribute & kDisplayOff) || s->w == 0 || s->h == 0;
}

// Vertex positions of a polygon packet's kind (code & 0x1C): packet bytes and the GPU
// words that hold positions.
struct PolyLayout {
    int bytes;
    // The length passed to GsLinkPacket, without the tag; in each row bytes is 4 * words + 12.
    int words;
    int positions[4];
    int count;
};

// Indexed by (code & 0x1C) >> 2. Code 0x2C gives row 3, a textured quad of 9 words with positions
// in words 1, 3, 5 and 7. Triangles leave the fourth position at 0, and count keeps it from being
// read.
const PolyLayout kPolyLayouts[8] = {
    {28, 4, {1, 2, 3}, 3}, {40, 7, {1, 3, 5}, 3}, {32, 5, {1, 2, 3, 4}, 4}, {48, 9, {1, 3, 5, 7}, 4},
    {36, 6, {1, 3, 5}, 3}, {48, 9, {1, 4, 7}, 3}, {44, 8, {1, 3, 5, 7}, 4}, {60, 12, {1, 4, 7, 10}, 4},
};

} // namespace

void GsSortClear(uint8_t r, uint8_t g, uint8_t b, GsOT* ot)
{
    GsScreen& s = g_gs_screen;
    // The tile comes from no game record, so its packet is stamped with identity 0.
    vorl_smooth_clear_object();
    void* p = GsAllocPacket(32);
    if (!p)
        return;
    // This comes to the buffer position less the drawing offset, which the GPU adds back. With the
    // buffer at 0 and an offset of 160 the tile starts at -160 and lands on 0.
    int16_t x = gs_add16(s.draw_env.clip.x, -gs_add16(s.draw_env.ofs[0], s.clip.x));
    int16_t y = gs_add16(s.draw_env.clip.y, -gs_add16(s.draw_env.ofs[1], s.clip.y));
    // A 24-bit pixel takes 3 bytes where VRAM counts 2, so 320 pixels cover 480 VRAM columns.
    int w = s.disp_env.isrgb24 ? s.x_res * 3 / 2 : s.x_res;
    setword(p, 0, colour_word(0x60, r, g, b));
    setword(p, 1, gs_xy(x, y));
    setword(p, 2, gs_xy(w, s.y_res));
    // ot->tag is where GsDrawOt starts, so the tile is drawn ahead of the nearer entries. A packet
    // linked later to this same entry is drawn before the tile and gets covered.
    GsLinkPacket(ot->tag, p, 3);
}

// Draws an upright, unscaled rectangle at the given position. It neither tests for hidden sprites
// nor sets the identity, so callers run sprite_hidden first.
void GsSortSpritePacket(GsSPRITE* s, GsOT* ot, uint16_t priority, int x, int y)
{
    uint32_t words[4] = {
        colour_word(sprite_code(0x64, s->attribute), s->r, s->g, s->b),
        offset_xy(x, y),
        s->u | static_cast<uint32_t>(s->v) << 8 | sprite_clut(s) << 16,
        gs_xy(s->w, s->h),
    };
    if (sort_words(ot, priority, words, 4))
        sort_draw_mode(ot, priority, sprite_tpage(s));
}

void GsSortFastSprite(GsSPRITE* s, GsOT* ot, uint16_t priority)
{
    if (sprite_hidden(s))
        return;
    // Scale, rotation, mirroring and the mx, my pivot are all ignored here.
    GsSortSpritePacket(s, ot, priority, s->x, s->y);
}

// Rotation about the z axis, then the scale on the first two columns.
static void sprite_matrix(const GsSPRITE* s, MATRIX* m)
{
    GsMatrixIdentity(m);
    if (s->rotate != 0) {
        // The rotation counts 4096 to a degree, while RotMatrix takes 4096 to a full turn: 90
        // degrees is 368640, and / 360 gives 1024.
        SVECTOR angles = {0, 0, static_cast<int16_t>(s->rotate / 360), 0};
        RotMatrix(&angles, m);
    }
    if (s->scalex != 4096 || s->scaley != 4096) {
        // Scaling columns stretches the sprite along its own axes before it is turned. The third
        // column can be zero because load_corner gives every corner z = 0.
        for (int row = 0; row < 3; row++) {
            m->m[row][0] = static_cast<int16_t>(m->m[row][0] * s->scalex >> 12);
            m->m[row][1] = static_cast<int16_t>(m->m[row][1] * s->scaley >> 12);
            m->m[row][2] = 0;
        }
    }
    m->t[0] = s->x;
    m->t[1] = s->y;
    // A depth equal to the projection distance makes the perspective factor 1, so the sprite keeps
    // its size in pixels.
    m->t[2] = static_cast<int32_t>(GTE_ReadControl(GTE_H) & 0xFFFF);
}

static void load_corner(int n, int x, int y)
{
    // Vertex n sits in GTE data registers 2n (x and y) and 2n + 1 (z).
    GTE_WriteData(gs_xy(x, y), 2 * n);
    GTE_WriteData(0, 2 * n + 1);
}

void GsSortSprite(GsSPRITE* s, GsOT* ot, uint16_t priority)
{
    if (sprite_hidden(s))
        return;
    uint32_t a = s->attribute;
    // Without any turning, scaling or mirroring the cheaper rectangle packet is enough. The
    // no-transform bit forces this path even when those fields are set.
    if ((a & kNoTransform) ||
        (s->scalex == 4096 && s->scaley == 4096 && s->rotate == 0 && !(a & (kMirrorU | kMirrorV)))) {
        GsSortSpritePacket(s, ot, priority, s->x - s->mx, s->y - s->my);
        return;
    }
    MATRIX m;
    sprite_matrix(s, &m);
    // These replace the rotation and translation in the GTE and are not put back, so a caller must
    // load its own matrices again before projecting more points.
    SetRotMatrix(&m);
    SetTransMatrix(&m);
    // A sprite is placed in screen space like an unturned one, offset by what the 2D sorts
    // add: the game's own screen offset for its 3D scene (the centre of the screen) must not
    // move it. The corners are projected with the 2D offset and the 3D one is put back.
    const uint32_t ofx = GTE_ReadControl(GTE_OFX), ofy = GTE_ReadControl(GTE_OFY);
    SetGeomOffset(g_gs_screen.gte_ofs_x, g_gs_screen.gte_ofs_y);
    // Corners are measured from the pivot, the point that stays fixed: w = 32 with mx = 16 runs
    // from -16 to 16.
    int left = -s->mx, right = s->w - s->mx, top = -s->my, bottom = s->h - s->my;
    load_corner(0, left, top);
    load_corner(1, right, top);
    load_corner(2, left, bottom);
    GTE_Execute(0x280030);
    // Read before the fourth corner is projected, because that pushes a new point into the same
    // three registers and shifts the others down.
    uint32_t sxy[4] = {GTE_ReadData(GTE_SXY0), GTE_ReadData(GTE_SXY1), GTE_ReadData(GTE_SXY2), 0};
    load_corner(0, right, bottom);
    GTE_Execute(0x180001);
    sxy[3] = GTE_ReadData(GTE_SXY2);
    GTE_WriteControl(ofx, GTE_OFX);
    GTE_WriteControl(ofy, GTE_OFY);
    // The far coordinates name the last texel, not the one after it: u = 16 and w = 32 give 47.
    // The mask wraps them within the 256-texel page.
    uint32_t u0 = s->u, u1 = (s->u + s->w - 1) & 0xFF, v0 = s->v, v1 = (s->v + s->h - 1) & 0xFF;
    if (a & kMirrorU)
        std::swap(u0, u1);
    if (a & kMirrorV)
        std::swap(v0, v1);
    // Corners go top left, top right, bottom left, bottom right, the order of a GPU quad. The
    // packet carries its own texture page, so no draw mode is sorted with it.
    uint32_t words[9] = {
        colour_word(sprite_code(0x2C, a), s->r, s->g, s->b),
        sxy[0],
        u0 | v0 << 8 | sprite_clut(s) << 16,
        sxy[1],
        u1 | v0 << 8 | sprite_tpage(s) << 16,
        sxy[2],
        u0 | v1 << 8,
        sxy[3],
        u1 | v1 << 8,
    };
    sort_words(ot, priority, words, 9);
}

// The common part of the two lines: identity, display-off bit, packet and draw mode.
static void sort_line(const void* record, uint32_t attribute, GsOT* ot, uint16_t priority, uint32_t* words, int n,
                      uint32_t code)
{
    // Done before the display-off test, so a hidden line still counts as a sorting of its record.
    vorl_smooth_set_object(vorl_smooth_object_id(record));
    if (attribute & kDisplayOff)
        return;
    // The callers build the first word with code 0, so the command can simply be OR-ed in: 0x40
    // becomes 0x42 for a semi-transparent line.
    words[0] |= (code + ((attribute & kSemiTrans) ? 2 : 0)) << 24;
    if (sort_words(ot, priority, words, n))
        sort_draw_mode(ot, priority, rate_of(attribute) << 5);
}

void GsSortLine(GsLINE* line, GsOT* ot, uint16_t priority)
{
    uint32_t words[3] = {colour_word(0, line->r, line->g, line->b), offset_xy(line->x0, line->y0),
                         offset_xy(line->x1, line->y1)};
    sort_line(line, line->attribute, ot, priority, words, 3, 0x40);
}

void GsSortGLine(GsGLINE* line, GsOT* ot, uint16_t priority)
{
    uint32_t words[4] = {colour_word(0, line->r0, line->g0, line->b0), offset_xy(line->x0, line->y0),
                         colour_word(0, line->r1, line->g1, line->b1), offset_xy(line->x1, line->y1)};
    sort_line(line, line->attribute, ot, priority, words, 4, 0x50);
}

void GsSortPolyPrim(void* packet, GsOT* ot, uint16_t priority)
{
    vorl_smooth_set_object(vorl_smooth_object_id(packet));
    unsigned code = getcode(packet);
    // Only codes 0x20 to 0x3F are polygons; anything else is dropped without a message.
    if ((code & 0xE0) != 0x20)
        return;
    const PolyLayout& layout = kPolyLayouts[(code & 0x1C) >> 2];
    void* copy = GsAllocPacket(static_cast<size_t>(layout.bytes));
    if (!copy)
        return;
    // Sorting works on a copy, so the game's packet is unchanged and can be sorted again. The
    // copied tag is replaced when GsLinkPacket sets its length and link.
    memcpy(copy, packet, static_cast<size_t>(layout.bytes));
    int16_t ox = g_gs_screen.gte_ofs_x, oy = g_gs_screen.gte_ofs_y;
    if (ox != 0 || oy != 0) {
        for (int i = 0; i < layout.count; i++) {
            uint32_t w = getword(copy, layout.positions[i]);
            // Each half is cast to signed 16 bits before adding: 0x0010FFF0 is (-16, 16), and an
            // offset of (160, 120) moves it to (144, 136).
            setword(copy, layout.positions[i],
                    gs_xy(gs_add16(static_cast<int16_t>(w), ox), gs_add16(static_cast<int16_t>(w >> 16), oy)));
        }
    }
    GsLinkPacket(GsOtEntry(ot, priority), copy, layout.words);
}

// The x, y, w, h halves of a TIM block's rectangle, after its length word.
static void tim_block_rect(const uint8_t* block, int16_t* x, int16_t* y, int16_t* w, int16_t* h)
{
    *x = static_cast<int16_t>(base_read_le16(block + 4));
    *y = static_cast<int16_t>(base_read_le16(block + 6));
    *w = static_cast<int16_t>(base_read_le16(block + 8));
    *h = static_cast<int16_t>(base_read_le16(block + 10));
}

void GsGetTimInfo(uint32_t* tim, GsIMAGE* image)
{
    // The caller points at the flag word and knows no end: the lengths are trusted.
    uint8_t* p = reinterpret_cast<uint8_t*>(tim);
    BaseTimLayout layout;
    base_tim_walk(p, SIZE_MAX, 0, BaseTimRounding::whole_words, &layout);
    image->pmode = layout.flags;
    // Without a CLUT the clut pointer and the cx, cy, cw and ch fields keep their old values.
    if (layout.has_clut) {
        tim_block_rect(p + layout.clut_block, &image->cx, &image->cy, &image->cw, &image->ch);
        image->clut = reinterpret_cast<uint32_t*>(p + layout.clut_block + kBaseTimBlockHeader);
    }
    tim_block_rect(p + layout.image_block, &image->px, &image->py, &image->pw, &image->ph);
    // Both pointers lead into the caller's TIM data, so it must outlive the use of image.
    image->pixel = reinterpret_cast<uint32_t*>(p + layout.image_block + kBaseTimBlockHeader);
}
