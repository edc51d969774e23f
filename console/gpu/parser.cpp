// Primitive parser: GPU command packets into triangles.
#include "base/log.h"
#include "console/gpu/backend.h"
#include "console/gpu/gpu_internal.h"
#include "console/gpu/parser_state.h"

// A cap on the packets of one list, so a list linked into a cycle ends.
#define MAX_WALK_PACKETS (1 << 21)

// Whole words a primitive may read, and where they start.
struct Prim {
    const uint8_t* base; // the primitive's 12-byte header
    int avail; // command words inside its packet
};

static uint32_t word(const Prim* p, int i) { return getword(p->base, i); }

// Sign-extends the low 11 bits: 0x7FF becomes 0x3FF - 0x400 = -1 and 0x400 becomes -1024, so the
// range is -1024 to 1023.
static int sx11(uint32_t v) { return static_cast<int>((v & 0x7FF) ^ 0x400) - 0x400; }

// With dfe set the offset is taken relative to the display area: ofs[1] 240 with disp.y 240 gives
// 0. With dfe clear no offset applies.
static void draw_offset(int* ox, int* oy)
{
    const DRAWENV* env = GPU_ActiveDrawEnv();
    const DISPENV* disp = GPU_CurrentDispEnv();
    *ox = env->dfe ? env->ofs[0] - disp->disp.x : 0;
    *oy = env->dfe ? env->ofs[1] - disp->disp.y : 0;
}

static void unhandled(unsigned code)
{
    ZazE_Log_At("ParsePrimitive", "Unhandled zero length %0x primitive\n", code & 0xF0);
}

// One corner of a primitive before it is stored.
struct Corner {
    int x, y;
    uint8_t r, g, b;
    uint8_t u, v;
};

// Attributes every vertex of one primitive shares.
struct Look {
    uint16_t page, clut;
    uint8_t mult, dither;
    int8_t tofs;
};

static void put(Vertex* o, const Corner* c, const Look* look)
{
    o->x = static_cast<int16_t>(c->x);
    o->y = static_cast<int16_t>(c->y);
    o->page = look->page;
    o->clut = look->clut;
    o->u = c->u;
    o->v = c->v;
    o->mult = look->mult;
    o->dither = look->dither;
    o->r = c->r;
    o->g = c->g;
    o->b = c->b;
    o->a = 255;
    o->tofs_x = o->tofs_y = look->tofs;
    o->frac_x = o->frac_y = 0;
}

// A quadrilateral a, b, c, d around its outline, as triangles (a, b, d) and (b, d, c).
static void put_quad(Vertex* o, const Corner* a, const Corner* b, const Corner* c, const Corner* d, const Look* look)
{
    const Corner* order[6] = {a, b, d, b, d, c};
    for (int i = 0; i < 6; i++)
        put(&o[i], order[i], look);
}

static void colour_of(uint32_t w, Corner* c)
{
    c->r = static_cast<uint8_t>(w);
    c->g = static_cast<uint8_t>(w >> 8);
    c->b = static_cast<uint8_t>(w >> 16);
}

static void neutral(Corner* c) { c->r = c->g = c->b = 128; }

// Word 0 holds the command and the first colour. Each corner takes a position word, then a texture
// word when textured; Gouraud corners have a colour word in front, word 0 being the first of
// these. So a flat triangle 0x20 takes 1 + 3 * 1 = 4 words and a Gouraud textured quad 0x3C takes
// 4 * 3 = 12. Returns that count, or -1 when fewer words are available.
static int parse_polygon(const Prim* p, unsigned code)
{
    int gouraud = (code & 0x10) != 0, quad = (code & 0x08) != 0, textured = (code & 0x04) != 0;
    int n = quad ? 4 : 3;
    int stride = 1 + textured + gouraud;
    int words = gouraud ? n * stride : 1 + n * stride;
    if (words > p->avail)
        return -1;

    Corner c[4] = {};
    int min_x = 0, max_x = 0, min_y = 0, max_y = 0;
    for (int k = 0; k < n; k++) {
        uint32_t xy = word(p, 1 + k * stride);
        c[k].x = sx11(xy);
        c[k].y = sx11(xy >> 16);
        if (k == 0 || c[k].x < min_x)
            min_x = c[k].x;
        if (k == 0 || c[k].x > max_x)
            max_x = c[k].x;
        if (k == 0 || c[k].y < min_y)
            min_y = c[k].y;
        if (k == 0 || c[k].y > max_y)
            max_y = c[k].y;
    }
    // Measured before the offset, which moves all corners alike. A span of 1023 across is kept,
    // 1024 is dropped; the words still count as consumed, so the next primitive is found.
    if (max_x - min_x >= 1024 || max_y - min_y >= 512)
        return words;

    int ox, oy;
    draw_offset(&ox, &oy);
    Look look = {0, 0, 1, static_cast<uint8_t>(gouraud), 0};
    int u_min = 255, v_min = 255, u_max = 0, v_max = 0;
    for (int k = 0; k < n; k++) {
        c[k].x += ox;
        c[k].y += oy;
        colour_of(word(p, gouraud ? k * stride : 0), &c[k]);
        if ((code & 1) && !gouraud)
            neutral(&c[k]);
        if (textured) {
            uint32_t t = word(p, 2 + k * stride);
            c[k].u = static_cast<uint8_t>(t);
            c[k].v = static_cast<uint8_t>(t >> 8);
            u_min = c[k].u < u_min ? c[k].u : u_min;
            u_max = c[k].u > u_max ? c[k].u : u_max;
            v_min = c[k].v < v_min ? c[k].v : v_min;
            v_max = c[k].v > v_max ? c[k].v : v_max;
        }
    }
    DRAWENV* env = GPU_ActiveDrawEnv();
    if (textured) {
        uint16_t tpage = static_cast<uint16_t>(word(p, 2 + stride) >> 16);
        // Stored as the active page as well, because sprites carry no page of their own and
        // parse_rect reads this one.
        env->tpage = tpage;
        look.page = tpage;
        look.clut = static_cast<uint16_t>(word(p, 2) >> 16);
        look.mult = 2;
        look.dither = (tpage & 0x200) || env->dtd;
    }
    // With no room the polygon is dropped but its words are consumed, so parsing goes on behind
    // it.
    if (!Parser_HasRoom(quad ? 6 : 3))
        return words;
    ParserState* st = Parser_State();
    // Looked up before AddSplit, so that st->hd already belongs to this polygon when its batch is
    // chosen.
    if (textured)
        vorl_hd_lookup(look.page, look.clut, u_min, v_min, u_max, v_max, &st->hd);
    AddSplit((code & 2) != 0, textured);
    if (quad) {
        // Packets give quad corners in zigzag order while put_quad wants them around the outline,
        // hence 3 before 2; the triangles come out as (0, 1, 2) and (1, 2, 3).
        put_quad(Parser_Emit(6), &c[0], &c[1], &c[3], &c[2], &look);
    } else {
        Vertex* o = Parser_Emit(3);
        for (int k = 0; k < 3; k++)
            put(&o[k], &c[k], &look);
    }
    return words;
}

// A segment as a band one pixel wide: along x when it runs flatter than 45 degrees,
// else along y.
static void put_segment(Vertex* o, Corner e0, Corner e1, const Look* look)
{
    // Ordering the ends left to right, or top to bottom when x is equal, keeps dx from being
    // negative, so only dy needs its sign removed below.
    if (e1.x < e0.x || (e1.x == e0.x && e1.y < e0.y)) {
        Corner t = e0;
        e0 = e1;
        e1 = t;
    }
    int dx = e1.x - e0.x, dy = e1.y - e0.y;
    Corner a = e0, b = e1, c = e1, d = e0;
    // The extra 1 along the run covers the last pixel: (0, 0) to (10, 0) becomes a band from x 0
    // to 11 and y 0 to 1. Exactly 45 degrees goes to the other branch, as does a single point,
    // which becomes a square of one pixel.
    if (dx > (dy < 0 ? -dy : dy)) {
        b.x = e1.x + 1;
        c.x = e1.x + 1;
        c.y = e1.y + 1;
        d.y = e0.y + 1;
    } else {
        b.y = e1.y + 1;
        c.x = e1.x + 1;
        c.y = e1.y + 1;
        d.x = e0.x + 1;
    }
    put_quad(o, &a, &b, &c, &d, look);
}

static int parse_line(const Prim* p, unsigned code)
{
    int points, words, gouraud = (code & 0x10) != 0;
    // Word counts are fixed per command. A flat polyline has one word per point after the command
    // plus a closing word, which is not read: 0x48 has 1 + 3 + 1 = 5.
    switch (code & 0xFC) {
    case 0x40: points = 2, words = 3; break;
    case 0x48: points = 3, words = 5; break;
    case 0x4C: points = 4, words = 6; break;
    case 0x50: points = 2, words = 4; break;
    case 0x58: points = 0, words = 7; break; // Gouraud polylines: consumed, not drawn
    case 0x5C: points = 0, words = 9; break;
    default: unhandled(code); return 0;
    }
    if (words > p->avail)
        return -1;
    if (!points)
        return words;

    int ox, oy;
    draw_offset(&ox, &oy);
    Corner c[4] = {};
    for (int k = 0; k < points; k++) {
        uint32_t xy = word(p, gouraud ? 1 + 2 * k : 1 + k);
        c[k].x = sx11(xy) + ox;
        c[k].y = sx11(xy >> 16) + oy;
        colour_of(word(p, gouraud ? 2 * k : 0), &c[k]);
    }
    int segments = points - 1;
    // All segments or none: each needs six vertices, so a 0x4C line needs room for 18.
    if (!Parser_HasRoom(6 * segments))
        return words;
    Look look = {0, 0, 1, 0, 0};
    AddSplit((code & 2) != 0, 0);
    Vertex* o = Parser_Emit(6 * segments);
    for (int s = 0; s < segments; s++)
        put_segment(o + 6 * s, c[s], c[s + 1], &look);
    return words;
}

// Tiles (untextured) and sprites (textured, on the active texture page).
static int parse_rect(const Prim* p, unsigned code)
{
    int textured = (code & 0x04) != 0;
    int size = (code >> 3) & 3; // 0 variable, 1 one pixel, 2 8 x 8, 3 16 x 16
    if (size == 1 && textured) {
        unhandled(code);
        return 0;
    }
    // The size word exists only for variable sizes: 0x60 takes 3 words, 0x64 takes 4, 0x68 takes 2
    // and 0x74 takes 3.
    int words = 2 + textured + (size == 0);
    if (words > p->avail)
        return -1;

    uint32_t xy = word(p, 1);
    int w, h;
    if (size == 0) {
        uint32_t wh = word(p, 2 + textured);
        w = static_cast<int16_t>(wh);
        h = static_cast<int16_t>(wh >> 16);
    } else {
        w = h = size == 1 ? 1 : size == 2 ? 8 : 16;
    }
    if (!Parser_HasRoom(6))
        return words;

    int ox, oy;
    draw_offset(&ox, &oy);
    int x = sx11(xy) + ox, y = sx11(xy >> 16) + oy;
    Corner a = {}, b, c, d;
    colour_of(word(p, 0), &a);
    if ((code & 1) && (textured || size == 0))
        neutral(&a);
    a.x = x;
    a.y = y;
    b = c = d = a;
    b.y = y + h;
    c.x = x + w;
    c.y = y + h;
    d.x = x + w;

    Look look = {0, 0, 1, 0, 0};
    if (textured) {
        const DRAWENV* env = GPU_ActiveDrawEnv();
        uint32_t t = word(p, 2);
        int u = t & 0xFF, v = (t >> 8) & 0xFF;
        // A sprite's texture word gives only the CLUT, so the page is the one left active in the
        // environment, for instance by an earlier textured polygon.
        look.page = env->tpage;
        look.clut = static_cast<uint16_t>(t >> 16);
        look.mult = 2;
        look.tofs = GPU_Backend()->TextureFiltering() ? -1 : 0;
        // No texcoord passes 255.
        int tw = u + w <= 255 ? w : 255 - u;
        // v 248 and h 8 would reach 256, which wraps to 0 in a byte; th becomes 7 and the edge
        // 255.
        int th = v + h <= 255 ? h : 255 - v;
        a.u = b.u = static_cast<uint8_t>(u);
        c.u = d.u = static_cast<uint8_t>(u + tw);
        a.v = d.v = static_cast<uint8_t>(v);
        b.v = c.v = static_cast<uint8_t>(v + th);
        int u_max, v_max;
        // The lookup wants the last texel sampled, inclusive, so 1 less than the far edge: u 16
        // with w 8 ends at 23. Both branches stop at 255.
        if (size == 0) {
            u_max = u + w - 1 < 255 ? u + w - 1 : 255;
            v_max = v + h - 1 < 255 ? v + h - 1 : 255;
        } else {
            int limit = 257 - w; // 249 for 8 x 8, 241 for 16 x 16
            u_max = u < limit ? u + w - 1 : 255;
            v_max = v < limit ? v + h - 1 : 255;
        }
        vorl_hd_lookup(look.page, look.clut, u, v, u_max, v_max, &Parser_State()->hd);
    }
    AddSplit((code & 2) != 0, textured);
    put_quad(Parser_Emit(6), &a, &b, &c, &d, &look);
    return words;
}

// Environment commands: each word of the packet's length in turn, by bits 24-27.
static int parse_environment(const Prim* p)
{
    int n = static_cast<int>(getlen(p->base));
    if (n > p->avail)
        n = p->avail;
    DRAWENV* env = GPU_ActiveDrawEnv();
    for (int i = 0; i < n; i++) {
        uint32_t w = word(p, i);
        switch ((w >> 24) & 0xF) {
        // A word with these bits clear ends the run; the words before it are consumed, and none at
        // all when it comes first.
        case 0:
            if (i == 0)
                unhandled(w >> 24);
            return i;
        case 1:
            env->tpage = static_cast<uint16_t>(w & 0x1FF);
            env->dfe = (w >> 10) & 1;
            env->dtd = (w >> 9) & 1;
            break;
        case 2:
            // Kept as the raw 5-bit fields; no texture window is applied when drawing.
            env->tw.x = static_cast<int16_t>((w >> 10) & 0x1F);
            env->tw.y = static_cast<int16_t>((w >> 15) & 0x1F);
            env->tw.w = static_cast<int16_t>(w & 0x1F);
            env->tw.h = static_cast<int16_t>((w >> 5) & 0x1F);
            break;
        case 3:
            env->clip.x = static_cast<int16_t>(w & 0x3FF);
            env->clip.y = static_cast<int16_t>((w >> 10) & 0x3FF);
            break;
        case 4:
            // Command 4 gives the opposite corner, and the size is its distance from the corner
            // command 3 stored, so command 3 has to come first.
            env->clip.w = static_cast<int16_t>((w & 0x3FF) - env->clip.x);
            env->clip.h = static_cast<int16_t>(((w >> 10) & 0x3FF) - env->clip.y);
            break;
        case 5:
            env->ofs[0] = static_cast<int16_t>(w & 0x7FF);
            env->ofs[1] = static_cast<int16_t>((w >> 11) & 0x7FF);
            break;
        case 6: ZazE_Log("[Zaz-E] Mask setting: %08x\n", w); break;
        default: break;
        }
    }
    return n;
}

// Image load packet: the rectangle in words 1 and 2, the pixels from word 3 on. The load
// happens only when all its pixels lie inside the packet.
static int parse_image_load(const Prim* p)
{
    if (p->avail < 3)
        return -1;
    uint32_t xy = word(p, 1), wh = word(p, 2);
    RECT r = {static_cast<int16_t>(xy), static_cast<int16_t>(xy >> 16), static_cast<int16_t>(wh),
              static_cast<int16_t>(wh >> 16)};
    if (r.w > 0 && r.h > 0) {
        // Two 16-bit units to a word, rounded up: 3 x 3 is 9 units, 5 data words, so the packet
        // needs 8 words in all.
        long data_words = (static_cast<long>(r.w) * r.h + 1) / 2;
        if (3 + data_words <= p->avail)
            LoadImage(&r, p->base + sizeof(HostTag) + 12);
    }
    // The stated length, cut to what is available, is consumed whether or not pixels were loaded,
    // so an incomplete load is skipped as a whole.
    int n = static_cast<int>(getlen(p->base));
    if (n > p->avail)
        n = p->avail;
    if (n == 0)
        unhandled(0xA0);
    return n;
}

// Words 2, 3 and 4 are source, destination and size; word 1 is passed over. MoveImage does the
// clipping.
static int parse_vram_copy(const Prim* p)
{
    if (p->avail < 5)
        return -1;
    uint32_t src = word(p, 2), dst = word(p, 3), wh = word(p, 4);
    RECT r = {static_cast<int16_t>(src), static_cast<int16_t>(src >> 16), static_cast<int16_t>(wh),
              static_cast<int16_t>(wh >> 16)};
    MoveImage(&r, static_cast<int16_t>(dst), static_cast<int16_t>(dst >> 16));
    return 5;
}

// Returns the words consumed, or -1 when the primitive does not fit in avail words.
static int parse_bounded(const uint8_t* prim, int avail)
{
    Prim p = {prim, avail};
    if (avail < 1) {
        // A load packet that SetDrawLoad left at length 0 (its pixels did not fit) is
        // reported as unhandled; nothing past its command word is read.
        if (avail == 0 && getcode(prim) == 0xA0)
            unhandled(0xA0);
        return -1;
    }
    unsigned code = getcode(prim);
    ParserState* st = Parser_State();
    if (code >= 0x20 && code < 0x40)
        return parse_polygon(&p, code);
    if (code >= 0x40 && code < 0x60)
        return parse_line(&p, code);
    if (code >= 0x60 && code < 0x80)
        return parse_rect(&p, code);
    if (code >= 0xE0 && code < 0xF0)
        return parse_environment(&p);
    switch (code) {
    case 0x00: return avail < 3 ? -1 : 3;
    case 0x01: return parse_vram_copy(&p);
    case 0xA0: return parse_image_load(&p);
    // Draws nothing: it keeps a 24-bit texture name and a width and height of up to 4095 each in
    // the parser state.
    case 0xB1: {
        if (avail < 2)
            return -1;
        uint32_t w1 = word(&p, 1);
        st->host_texture = word(&p, 0) & 0xFFFFFF;
        st->host_width = static_cast<int>(w1 & 0xFFF);
        st->host_height = static_cast<int>((w1 >> 16) & 0xFFF);
        return 2;
    }
    case 0xB2:
        if (avail < 3)
            return -1;
        st->debug_label = word(&p, 1) | static_cast<uint64_t>(word(&p, 2)) << 32;
        return 3;
    // Unlike -1, a count of 0 lets parse_packet go on behind this header.
    default: unhandled(code); return 0;
    }
}

// The stated length of a packet is the low byte of its length field, as for the walk.
static int stated_words(const void* packet) { return static_cast<int>(getlen(packet) & 0xFF); }

int ParsePrimitive(const void* primitive)
{
    int words = parse_bounded(static_cast<const uint8_t*>(primitive), stated_words(primitive));
    return words < 0 ? 0 : words;
}

// One packet may hold several primitives, each with its own HostTag. The packet's length counts
// everything after the first tag, later tags included, and the loop steps from one primitive to
// the next by the words consumed.
static void parse_packet(const uint8_t* packet)
{
    const GpuBackend* be = GPU_Backend();
    int len = stated_words(packet);
    if (len > 32)
        ZazE_Log_At("ParsePrimitivesLinkedList", "got invalid tag length %d, code %d\n", len,
                    static_cast<int>(getcode(packet)));
    const uint8_t* end = packet + sizeof(HostTag) + 4 * len;
    const uint8_t* pos = packet;
    // A primitive is parsed only when its header and all its words lie inside the packet.
    while (end - pos >= static_cast<long>(sizeof(HostTag)) + 4) {
        int avail = static_cast<int>((end - pos - sizeof(HostTag)) / 4);
        int first = GPU_VertexCount();
        int words = parse_bounded(pos, avail);
        // Once a primitive does not fit, the start of the next one is unknown, so the rest of the
        // packet is given up and reported below.
        if (words < 0)
            break;
        // The vertex count taken before parsing gives the range this primitive added, which is
        // empty for state commands and dropped primitives.
        be->RecordPacket(packet, pos, first, GPU_VertexCount() - first);
        // Even with 0 words this moves on by one header, so the loop always ends.
        pos += sizeof(HostTag) + 4 * words;
    }
    if (pos != end)
        ZazE_Log_At("ParsePrimitivesLinkedList",
                    "did not output valid primitive or ptag length is not valid (diff=%d)\n",
                    static_cast<int>(end - pos));
    Parser_CloseLastSplit();
}

void ParsePrimitivesLinkedList(const void* packet, int single)
{
    if (!packet)
        return;
    const GpuBackend* be = GPU_Backend();
    be->UploadVRAM();
    Parser_State()->draw_prim = single;
    if (single) {
        const uint8_t* prim = static_cast<const uint8_t*>(packet);
        int first = GPU_VertexCount();
        // Only the first primitive is parsed: the link and any further primitives in the packet
        // are ignored.
        parse_bounded(prim, stated_words(prim));
        be->RecordPacket(prim, prim, first, GPU_VertexCount() - first);
        Parser_CloseLastSplit();
        return;
    }
    const void* end = GPU_EndTag();
    long walked = 0;
    for (const void* p = packet; p && p != end; p = getaddr(p)) {
        if (++walked > MAX_WALK_PACKETS) {
            ZazE_Log_At(__func__, "list does not end after %d packets, walk stopped\n", MAX_WALK_PACKETS);
            break;
        }
        // Checked before the length is read, since a link into the middle of a packet would make
        // packet data pass for a header.
        if (!gpu_link_followable(p)) {
            ZazE_Log_At(__func__, "list links into the middle of a packet, walk stopped\n");
            break;
        }
        // Packets of length 0 carry only a link here and are stepped over.
        if (stated_words(p))
            parse_packet(static_cast<const uint8_t*>(p));
    }
}
