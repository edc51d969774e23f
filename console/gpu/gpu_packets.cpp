// GPU library: identifiers, ordering tables and packet builders.
#include "console/gpu/gpu.h"

// Packs x in steps of 64 into bits 0 to 3, bit 8 of y into bit 4, bit 9 of y into bit 11, rate
// into bits 5 and 6 and mode into bits 7 and 8. For mode 0, rate 0 and (960, 256) the result is
// 0x1F.
uint16_t GetTPage(int mode, int rate, int x, int y)
{
    return static_cast<uint16_t>((mode & 3) << 7 | (rate & 3) << 5 | ((x >> 6) & 0xF) | ((y >> 4) & 0x10) |
                                 ((y << 2) & 0x800));
}

// The low 4 bits of x are lost, so a table must start at a multiple of 16. (960, 288) gives
// 0x483C, which gpu_clut_x and gpu_clut_y turn back into 960 and 288.
uint16_t GetClut(int x, int y) { return static_cast<uint16_t>(((x >> 4) & 0x3F) | y << 6); }

static void clear_entry(HostTag* entry, const void* next)
{
    setaddr(entry, next);
    // Length 0 makes the entry a bare link with no commands.
    setlen(entry, 0);
}

int ClearOTag(HostTag* ot, int n)
{
    for (int i = 0; i < n; i++)
        clear_entry(&ot[i], i + 1 < n ? static_cast<const void*>(&ot[i + 1]) : GPU_EndTag());
    return 0;
}

// Links each entry to the one below it, so a walk starts at ot[n - 1] and reaches ot[0] last.
int ClearOTagR(HostTag* ot, int n)
{
    for (int i = 0; i < n; i++)
        clear_entry(&ot[i], i > 0 ? static_cast<const void*>(&ot[i - 1]) : GPU_EndTag());
    return 0;
}

// The packet goes directly behind the entry, so of several added to one entry the last added is
// met first. It must take over the entry's old link before that is overwritten, or the rest of the
// list is lost.
void addPrim(void* entry, void* packet)
{
    setaddr(packet, getaddr(entry));
    setaddr(entry, packet);
}

// The packets from first to last must already be linked; only the last one's link is rewritten.
void addPrims(void* entry, void* first, void* last)
{
    setaddr(last, getaddr(entry));
    setaddr(entry, first);
}

void catPrim(void* packet, void* next) { setaddr(packet, next); }

void termPrim(void* packet) { setaddr(packet, GPU_EndTag()); }

static void set_code_bit(void* packet, unsigned bit, int flag)
{
    unsigned code = getcode(packet);
    setcode(packet, flag ? code | bit : code & ~bit);
}

void SetSemiTrans(void* packet, int flag) { set_code_bit(packet, 0x02, flag); }

void SetShadeTex(void* packet, int flag) { set_code_bit(packet, 0x01, flag); }

// Writes the whole code byte, so SetSemiTrans and SetShadeTex must come after it. The three colour
// bytes below are left alone.
static void set_prim(void* packet, unsigned code, unsigned len)
{
    setlen(packet, len);
    setcode(packet, code);
}

void setPolyF4(void* p) { set_prim(p, 0x28, 5); }
void setPolyFT4(void* p) { set_prim(p, 0x2C, 9); }
void setPolyG4(void* p) { set_prim(p, 0x38, 8); }
void setPolyGT4(void* p) { set_prim(p, 0x3C, 12); }
void setTile(void* p) { set_prim(p, 0x60, 3); }
void setSprt(void* p) { set_prim(p, 0x64, 4); }
void setSprt8(void* p) { set_prim(p, 0x74, 3); }
void setSprt16(void* p) { set_prim(p, 0x7C, 3); }

void setLineF3(void* p)
{
    set_prim(p, 0x48, 5);
    // Ends the line strip after the colour word and the three points in words 0 to 3.
    setword(p, 4, 0x55555555);
}

// Bits 9 and 10 come from the flags alone, as both masks in use remove them from tpage. The mask
// 0x9FF keeps bit 11, and 0x1FF drops it.
static uint32_t tpage_word(int dfe, int dtd, int tpage, int mask)
{
    return 0xE1000000u | (tpage & mask) | (dtd ? 1u : 0u) << 9 | (dfe ? 1u : 0u) << 10;
}

void SetDrawTPage(void* p, int dfe, int dtd, int tpage)
{
    setlen(p, 1);
    setword(p, 0, tpage_word(dfe, dtd, tpage, 0x9FF));
}

static uint32_t window_word(int w_field, int h_field, int x, int y)
{
    return 0xE2000000u | (w_field & 0x1F) | (h_field & 0x1F) << 5 | ((x >> 3) & 0x1F) << 10 | ((y >> 3) & 0x1F) << 15;
}

void SetDrawMode(void* p, int dfe, int dtd, int tpage, const RECT* tw)
{
    setlen(p, 2);
    setword(p, 0, tpage_word(dfe, dtd, tpage, 0x9FF));
    // The negated size cut to 5 bits equals the (256 - size) form in SetDrawEnv: a width of 32
    // gives 28 either way, and 256 gives 0.
    setword(p, 1, tw ? window_word(-tw->w >> 3, -tw->h >> 3, tw->x, tw->y) : 0);
}

static uint32_t area_word(uint32_t command, int x, int y) { return command | (y & 0x3FF) << 10 | (x & 0x3FF); }

void SetDrawArea(void* p, const RECT* a)
{
    setlen(p, 2);
    setword(p, 0, area_word(0xE3000000u, a->x, a->y));
    setword(p, 1, area_word(0xE4000000u, a->x + a->w, a->y + a->h));
}

void SetDrawEnv(DR_ENV* dr_env, const DRAWENV* env)
{
    const RECT* c = &env->clip;
    setlen(dr_env, 5);
    setword(dr_env, 0, area_word(0xE3000000u, c->x, c->y));
    // The corner is the last pixel inside the clip: 320 x 240 at the origin gives (319, 239).
    setword(dr_env, 1, area_word(0xE4000000u, c->x + c->w - 1, c->y + c->h - 1));
    setword(dr_env, 2, 0xE5000000u | ((env->ofs[1] << 11) & 0x1FF800) | (env->ofs[0] & 0x7FF));
    setword(dr_env, 3, window_word((256 - env->tw.w) >> 3, (256 - env->tw.h) >> 3, env->tw.x, env->tw.y));
    setword(dr_env, 4, tpage_word(env->dfe, env->dtd, env->tpage, 0x1FF));
}

static uint32_t pair(int lo, int hi)
{
    return static_cast<uint32_t>(lo & 0xFFFF) | static_cast<uint32_t>(hi & 0xFFFF) << 16;
}

void SetDrawMove(void* p, const RECT* r, int x, int y)
{
    // An empty rectangle leaves a packet that only links, yet all five words are written, so the
    // memory must be there.
    setlen(p, r->w && r->h ? 5 : 0);
    setword(p, 0, 0x01000000u);
    setword(p, 1, 0x80000000u);
    setword(p, 2, pair(r->x, r->y));
    setword(p, 3, pair(x, y));
    setword(p, 4, pair(r->w, r->h));
}

// Small loads only: the pixels travel inside the packet. A size it cannot describe
// (more than 24 pixels, or negative) gives an empty packet.
void SetDrawLoad(void* p, const RECT* r)
{
    int pixels = r->w * r->h;
    // The signs are tested apart because two negative sides have a positive product.
    if (pixels > 24 || r->w < 0 || r->h < 0) {
        setlen(p, 0);
        return;
    }
    // Two pixels share a word and an odd one takes a whole word: 5 x 3 pixels give n = 8, length
    // 12 and the closing word at 11. Words 3 to 2 + n are left for the caller to fill.
    int n = (pixels + 1) / 2;
    setlen(p, n + 4);
    setword(p, 0, 0xA0000000u);
    setword(p, 1, pair(r->x, r->y));
    setword(p, 2, pair(r->w, r->h));
    setword(p, 3 + n, 0x01000000u);
}

void setHostTexture(void* p, uint32_t name, int width, int height)
{
    setlen(p, 2);
    setword(p, 0, 0xB1000000u | (name & 0xFFFFFF));
    setword(p, 1, pair(width, height));
}

// Stores the pointer in two halves, not the text, so the string must stay alive as long as the
// packet is used.
void setDebugLabel(void* p, const char* label)
{
    uint64_t v = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(label));
    setlen(p, 3);
    setword(p, 0, 0xB2000000u);
    setword(p, 1, static_cast<uint32_t>(v));
    setword(p, 2, static_cast<uint32_t>(v >> 32));
}

// Host form of the merge: p1 must follow p0 directly in memory; the merged packet counts
// p1's 12-byte header as 3 words and may not exceed the list walk's 32 words.
int MargePrim(void* p0, void* p1)
{
    unsigned len0 = getlen(p0), len1 = getlen(p1);
    unsigned merged = len0 + 3 + len1;
    if (static_cast<uint8_t*>(p1) != static_cast<uint8_t*>(p0) + sizeof(HostTag) + 4 * len0 || merged > 32)
        return -1;
    // The link of p0 stays as it was, so the list goes on where p0 led. Lengths 5 and 3 merge to
    // 11.
    setlen(p0, merged);
    setlen(p1, 0);
    return 0;
}
